#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

// Plays one float array once, then silence. It is the input that SamplerateConverter::convert
// hands to the framework's resampler. It does not own `data`.
//
// Threads: lives only inside one convert call, on the thread that calls it.
class ResamplingAudioSource : public juce::AudioSource
{
public:
    ResamplingAudioSource (const float* samples, int numSamples) : data (samples), length (numSamples) {}
    ~ResamplingAudioSource() override = default;

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

    const float* data = nullptr;
    int length = 0;   // samples in data
    int position = 0; // next sample to deliver
};

// Converts the two channels of a built-in IR from its native rate to the host rate.
//
// Threads: runs inside the reverb's reconfiguration on the audio thread; keeps no state between
// calls. The framework resampler allocates its own buffers, which is why this runs only when the
// stream or the IR changes.
namespace SamplerateConverter
{
    // Writes ceil(inputLength * outputRate / inputRate) samples per channel, at most
    // maxOutputLength, into output[0] and output[1] and stores that count in outputLength.
    void convert (double inputRate, double outputRate, const float* const* input, float* const* output,
                  uint32_t inputLength, uint32_t maxOutputLength, uint32_t& outputLength);
}
