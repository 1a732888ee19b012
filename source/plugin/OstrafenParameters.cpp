/*
 * Builds the host-facing parameter layout in a fixed order: Decay, Color, Dry/Wet and IR Index
 * with version hint 1, then Pre-delay and Reverse with appendedVersion.
 */
#include "plugin/OstrafenParameters.h"

#include "reverb/PreDelay.h"

namespace OstrafenParameters
{
    juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        // The (min, max, default) constructor gives a step of 0.01 and a skew of 1.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { decayId, 1 }, "Decay", 0.0f, 1.0f, 1.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { colorId, 1 }, "Color", -1.0f, 1.0f, 0.0f));
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { dryWetId, 1 }, "Dry/Wet", -1.0f, 1.0f, 0.0f));
        // An integer parameter from 1 to 6 that starts at 1.
        layout.add (std::make_unique<juce::AudioParameterInt> (juce::ParameterID { irIndexId, 1 }, "IR Index", 1, 6, 1));
        // Pre-delay runs from 0 to PreDelay::maxMilliseconds in steps of 0.01 ms, starts at 0 and
        // shows "ms" as its label.
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { preDelayId, appendedVersion }, "Pre-delay",
                                                                 juce::NormalisableRange<float> (0.0f, PreDelay::maxMilliseconds, 0.01f),
                                                                 0.0f, juce::AudioParameterFloatAttributes().withLabel ("ms")));
        // Reverse is off by default.
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { reverseId, appendedVersion }, "Reverse", false));
        return layout;
    }
}
