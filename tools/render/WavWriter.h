#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

// Writes a mono or stereo WAV file with the header every reader takes without a warning:
// integer samples under WAVE_FORMAT_PCM with the 16-byte format chunk; float samples under
// WAVE_FORMAT_IEEE_FLOAT with the 18-byte format chunk (whose extension size, 0, readers of
// non-PCM formats expect) and a fact chunk with the frame count, which non-PCM formats must
// have. The framework's writer gives float files the 16-byte chunk without the extension size
// and no fact chunk, over which some readers warn, and has no option for anything else. (The
// WAVE_FORMAT_EXTENSIBLE form does not help: some readers warn over float data in it too.)
//
// bits: 16 or 24 (integer PCM, clipped to full scale and rounded; a sample that is not a number
// becomes silence) or 32 (IEEE float, exact). Returns an error text, empty on success.
namespace WavWriter
{
    juce::String write (const juce::AudioBuffer<float>& buffer, double sampleRate, int bits, juce::FileOutputStream& out);
}
