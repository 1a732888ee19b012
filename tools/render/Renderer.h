#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Runs a whole buffer through a loaded plug-in instance in host blocks of options.blockSize,
// followed by the plug-in's tail, the way a host bounces a track. Progress goes to the given
// stream for long renders. Returns an error text, empty on success.
juce::String renderThroughPlugin (juce::AudioPluginInstance& instance, const RenderOptions& options,
                                  const juce::AudioBuffer<float>& input, double sampleRate,
                                  juce::AudioBuffer<float>& output, std::ostream& progress);
