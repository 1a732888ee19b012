#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Before a conversion down, an eighth-order Butterworth low-pass at antiAliasCutoff of the
    // output's Nyquist frequency: the framework's resampler has only a second-order one, which
    // at large ratios (48 to 8 kHz) lets enough of the IR's highs fold into the band to raise a
    // tone's wet level by some 2 dB. At this order, what folds onto the lower half of the band
    // is at least 50 dB down. The Q of each section of the cascade: 1 / (2 cos((2k - 1) pi / 16)).
    constexpr double antiAliasCutoff = 0.9;
    constexpr std::array<double, 4> antiAliasQs { 0.50979557910415918, 0.60134488693504529, 0.89997622313641570, 2.5629154477415055 };

    // A low-pass section from the bilinear transform (pre-warped cutoff), run in place in double.
    void lowpassInPlace (std::vector<double>& x, double cutoff, double rate, double q)
    {
        const double k = std::tan (pi * cutoff / rate);
        const double norm = 1.0 / (1.0 + k / q + k * k);
        const double b0 = k * k * norm, b1 = 2.0 * b0, b2 = b0;
        const double a1 = 2.0 * (k * k - 1.0) * norm, a2 = (1.0 - k / q + k * k) * norm;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        for (double& sample : x)
        {
            const double y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = sample;
            y2 = y1;
            y1 = y;
            sample = y;
        }
    }

    std::vector<float> antiAliased (const float* input, uint32_t length, double inputRate, double outputRate)
    {
        std::vector<double> x (input, input + length);
        for (double q : antiAliasQs)
            lowpassInPlace (x, antiAliasCutoff * 0.5 * outputRate, inputRate, q);
        return std::vector<float> (x.begin(), x.end());
    }
}

void ResamplingAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();

    const int count = std::min (info.numSamples, length - position);
    if (count > 0)
    {
        std::memcpy (info.buffer->getWritePointer (0, info.startSample), data + position, static_cast<size_t> (count) * sizeof (float));
        position += count;
    }
}

uint32_t SamplerateConverter::convertedLength (double inputRate, double outputRate, uint32_t inputLength, uint32_t maxOutputLength)
{
    const double wanted = std::ceil (static_cast<double> (inputLength) * (outputRate / inputRate));
    // Compared in double first so that a huge ratio cannot overflow the conversion.
    return wanted < static_cast<double> (maxOutputLength) ? static_cast<uint32_t> (wanted) : maxOutputLength;
}

void SamplerateConverter::convert (double inputRate, double outputRate, const float* const* input, float* const* output,
                                   uint32_t inputLength, uint32_t maxOutputLength, uint32_t& outputLength, int numChannels)
{
    const double ratio = inputRate / outputRate;
    outputLength = convertedLength (inputRate, outputRate, inputLength, maxOutputLength);

    // The framework resampler would be prepared for an empty block; there is nothing to write.
    if (outputLength == 0)
        return;

    for (int channel = 0; channel < std::clamp (numChannels, 1, 2); ++channel)
    {
        std::vector<float> filtered;
        if (outputRate < inputRate)
            filtered = antiAliased (input[channel], inputLength, inputRate, outputRate);
        ResamplingAudioSource source (outputRate < inputRate ? filtered.data() : input[channel], static_cast<int> (inputLength));
        juce::ResamplingAudioSource resampler (&source, false, 1);
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (static_cast<int> (inputLength), outputRate);

        float* const destination[1] = { output[channel] };
        juce::AudioBuffer<float> buffer (destination, 1, static_cast<int> (outputLength));
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, static_cast<int> (outputLength)));
    }
}
