#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The automatable parameters, in their order: the first four as they have always been, then
// those added since, appended. Their ID strings are stored by hosts in projects and automation:
// they must never change. A chunk without an entry for a parameter (one saved before it
// existed) leaves it at its default.
namespace OstrafenParameters
{
    inline constexpr const char* decayId = "decayState";
    inline constexpr const char* colorId = "colorState";
    inline constexpr const char* dryWetId = "dryWetState";
    inline constexpr const char* irIndexId = "irIndexState";
    inline constexpr const char* preDelayId = "preDelayState";
    inline constexpr const char* reverseId = "reverseState";

    // The parameter version hint of the appended parameters.
    inline constexpr int appendedVersion = 2;

    // Type of the state tree's root, and so the root tag of the state chunk.
    inline constexpr const char* stateType = "OstrafenParams";

    juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
}
