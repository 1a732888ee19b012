#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The four automatable parameters. Their ID strings are stored by hosts in projects and
// automation: they must never change.
namespace OstrafenParameters
{
    inline constexpr const char* decayId = "decayState";
    inline constexpr const char* colorId = "colorState";
    inline constexpr const char* dryWetId = "dryWetState";
    inline constexpr const char* irIndexId = "irIndexState";

    // Type of the state tree's root, and so the root tag of the state chunk.
    inline constexpr const char* stateType = "OstrafenParams";

    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
}
