#pragma once

#include "OutputFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

// Writes the buffer in the given format through a temporary file next to the output, so that a
// failed write leaves no partial file and an existing file is replaced in one step. Without
// mayReplace an output that has appeared meanwhile is left alone. Integer formats clip samples
// beyond full scale. Returns an error text, empty on success.
// WAV files are written by WavWriter (see there why), FLAC and AIFF by the framework.
juce::String writeAudioFile (const juce::AudioBuffer<float>& buffer, double sampleRate, const OutputFormat& format,
                             const juce::File& output, bool mayReplace);

// Reads a whole mono or stereo audio file whose sample rate lies in minimumRate ... maximumRate;
// returns an error text, empty on success.
juce::String readAudioFile (const juce::File& input, double minimumRate, double maximumRate, juce::AudioBuffer<float>& buffer,
                            double& sampleRate);
