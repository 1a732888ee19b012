#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

// Where a WAV file's samples are and what its header says of them, read from the RIFF chunks
// themselves: the framework's WAV reader takes neither 64-bit float samples nor tells how much
// of a data chunk the file really holds, and OstrafenIrFile needs both.
//
// Pure functions of the file: any thread.
namespace OstrafenWavLayout
{
    struct Layout
    {
        bool isFloat = false;  // IEEE float samples (format 3, or extensible with the float subformat)
        int numChannels = 0;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        juce::int64 dataStart = 0;       // the first sample's byte in the file
        juce::int64 declaredFrames = 0;  // sample frames as the data chunk's header states them
        juce::int64 presentFrames = 0;   // whole sample frames the file holds from dataStart on

        bool isFloat64() const noexcept { return isFloat && bitsPerSample == 64; }
    };

    // False unless the file is a RIFF WAVE file with a format chunk before its data chunk.
    bool read (const juce::File& file, Layout& layout);

    // A reader of a 64-bit float WAV file's presentFrames (as 32-bit floats), or null when the
    // file cannot be opened.
    std::unique_ptr<juce::AudioFormatReader> createFloat64Reader (const juce::File& file, const Layout& layout);
}
