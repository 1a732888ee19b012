#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Writes a 32-bit float WAV; returns an error text, empty on success.
juce::String writeFloatWav (const juce::AudioBuffer<float>& buffer, double sampleRate, const juce::File& output);

// Reads a whole audio file; returns an error text, empty on success.
juce::String readAudioFile (const juce::File& input, juce::AudioBuffer<float>& buffer, double& sampleRate);
