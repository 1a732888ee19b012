#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// Host-side helpers: load the plug-in from its VST3 bundle through the framework's VST3 hosting,
// and reach its parameters the way a host does. Message thread only.
namespace OstrafenHost
{
    // The bundle built next to this program, else the one installed in ~/.vst3; empty if neither.
    juce::File defaultBundle();

    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize, juce::String& error);

    // The VST3 parameter ID a host sees for a parameter ID string: its hash, top bit cleared.
    juce::String vst3ParameterId (const juce::String& parameterId);

    // The hosted parameter whose VST3 ID belongs to parameterId, or null.
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId);

    // Sets a parameter from a value in its own range (e.g. Color -1 ... 1, IR Index 1 ... 6).
    bool setParameter (juce::AudioPluginInstance& instance, const juce::String& parameterId, float minimum, float maximum, float value);

    // Adds <IrFile path name length/> to the plug-in's state and restores it, as a host reloading
    // a project with that file chosen does (the plug-in reads the file then). The rest of the
    // state (the parameters, the wrapper's data) stays as it is. False if the hosted state is
    // not in the form the framework's VST3 host writes.
    bool setIrFile (juce::AudioPluginInstance& instance, const juce::String& path, const juce::String& name, juce::int64 lengthInSamples);

    // Selects mono or stereo on both buses and prepares the instance.
    bool prepare (juce::AudioPluginInstance& instance, int numChannels, double sampleRate, int blockSize, bool offline);
}
