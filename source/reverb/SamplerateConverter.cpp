#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
        ResamplingAudioSource source (input[channel], static_cast<int> (inputLength));
        juce::ResamplingAudioSource resampler (&source, false, 1);
        resampler.setResamplingRatio (ratio);
        resampler.prepareToPlay (static_cast<int> (inputLength), outputRate);

        float* const destination[1] = { output[channel] };
        juce::AudioBuffer<float> buffer (destination, 1, static_cast<int> (outputLength));
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, static_cast<int> (outputLength)));
    }
}
