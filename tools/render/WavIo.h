#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Writes a 32-bit float WAV through a temporary file next to the output, so that a failed write
// leaves no partial file and an existing file is replaced in one step. Without mayReplace an
// output that has appeared meanwhile is left alone. Returns an error text, empty on success.
juce::String writeFloatWav (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output, bool mayReplace);

// Reads a whole mono or stereo audio file whose sample rate lies in minimumRate ... maximumRate;
// returns an error text, empty on success.
juce::String readAudioFile (const juce::File& input, double minimumRate, double maximumRate, juce::AudioBuffer<float>& buffer,
                            double& sampleRate);
