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
    int length = 0;    // samples in data
    int position = 0;  // next sample to deliver
};

// Converts the two channels of a built-in IR from its native rate to the host rate: the
// framework's resampler, behind a steep anti-aliasing low-pass when converting down.
//
// Threads: runs on the reverb's prepare thread or its updater, never on the audio thread (the
// framework resampler allocates its own buffers); keeps no state between calls.
namespace SamplerateConverter
{
    // Writes ceil(inputLength * outputRate / inputRate) samples per channel, at most
    // maxOutputLength, into the first numChannels (1 or 2) of output and stores that count in
    // outputLength.
    void convert (double inputRate, double outputRate, const float* const* input, float* const* output, uint32_t inputLength,
                  uint32_t maxOutputLength, uint32_t& outputLength, int numChannels = 2);

    // The outputLength that convert reports for these arguments, without converting.
    uint32_t convertedLength (double inputRate, double outputRate, uint32_t inputLength, uint32_t maxOutputLength);
}
