#pragma once

#include "reverb/ConvolutionReverb.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// The parameters as the reverb takes them, read from the parameter tree's raw values (looked up
// once at construction). The processor reads them for each block; the IR file loader reads them
// to prepare a reverb that starts where the playing one stands. userIrId is left 0: the loader
// decides it.
//
// Threads: read from any thread (atomic loads only); constructed with the tree, which outlives it.
class OstrafenSettingsReader
{
public:
    explicit OstrafenSettingsReader (juce::AudioProcessorValueTreeState& tree);

    ConvolutionReverb::Settings read() const noexcept;

private:
    std::atomic<float>* decayValue = nullptr;
    std::atomic<float>* colorValue = nullptr;
    std::atomic<float>* dryWetValue = nullptr;
    std::atomic<float>* irIndexValue = nullptr;
    std::atomic<float>* preDelayValue = nullptr;
    std::atomic<float>* reverseValue = nullptr;
};
