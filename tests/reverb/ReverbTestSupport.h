#pragma once

#include "reverb/ConvolutionReverb.h"

#include <memory>
#include <vector>

// A reverb with its own input and output blocks, driven one block at a time.
struct ReverbRig
{
    std::unique_ptr<ConvolutionReverb> reverb = std::make_unique<ConvolutionReverb>();
    std::vector<float> in[2], out[2];

    explicit ReverbRig (bool offline = true)
    {
        reverb->init();
        reverb->setNonRealtime (offline);
        for (auto* buffers : { in, out })
            for (int c = 0; c < 2; ++c)
                buffers[c].assign (8192, 0.0f);
    }

    void run (bool stereo, double rate, int n, float decay = 1.0f, float color = 0.0f, float dryWet = 0.0f, int ir = 0)
    {
        const float* input[2] = { in[0].data(), in[1].data() };
        float* output[2] = { out[0].data(), out[1].data() };
        reverb->process (input, output, stereo, rate, n, decay, color, dryWet, ir);
    }

    void fill (float value)
    {
        for (auto& channel : in)
            std::fill (channel.begin(), channel.end(), value);
    }
};
