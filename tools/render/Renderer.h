#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Runs a whole buffer through a loaded plug-in instance, followed by the plug-in's tail, the way
// a host bounces a track: host calls of the lengths in options.blockPattern, in turn. Offline
// (the default) the plug-in is told so and the loop runs as fast as the plug-in allows; with
// options.realtime each call waits for the moment a live stream at the file's rate would make
// it. Progress goes to the given stream for long renders. Message thread (the calling thread
// is the plug-in's audio thread for the duration). Returns an error text, empty on success.
juce::String renderThroughPlugin (juce::AudioPluginInstance& instance, const RenderOptions& options, const juce::AudioBuffer<float>& input,
                                  double sampleRate, juce::AudioBuffer<float>& output, std::ostream& progress);
