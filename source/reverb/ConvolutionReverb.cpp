#include "reverb/ConvolutionReverb.h"

#include <algorithm>

ConvolutionReverb::ConvolutionReverb() = default;
ConvolutionReverb::~ConvolutionReverb() { exit(); }

void ConvolutionReverb::init() {}
void ConvolutionReverb::exit() {}

bool ConvolutionReverb::isAccepted (double sampleRate, int numSamples)
{
    const bool powerOfTwo = numSamples > 0 && (numSamples & (numSamples - 1)) == 0;
    return numSamples >= minBlockSize && numSamples <= maxBlockSize && powerOfTwo && sampleRate <= maxSampleRate;
}

void ConvolutionReverb::process (const float* const* __restrict input, float* const* __restrict output, bool stereo,
                                 double sampleRate, int numSamples, float, float, float, int)
{
    const int numChannels = stereo ? 2 : 1;
    if (! isAccepted (sampleRate, numSamples))
    {
        for (int channel = 0; channel < numChannels; ++channel)
            std::copy (input[channel], input[channel] + std::max (numSamples, 0), output[channel]);
        return;
    }

    // PLACEHOLDER: the convolution effect goes here. Until then an accepted block is copied through.
    for (int channel = 0; channel < numChannels; ++channel)
        std::copy (input[channel], input[channel] + numSamples, output[channel]);
}
