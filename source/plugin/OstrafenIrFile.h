#pragma once

#include "reverb/UserIr.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

// Reading and checking an IR file: WAV (16, 24 or 32-bit integer, 32 or 64-bit float), AIFF, FLAC
// or Ogg Vorbis; 1, 2 or 4 channels (4: true stereo, in UserIr's order: left to left, left to
// right, right to left, right to right); 8 ... 384 kHz; at most 30 s. Everything that can be checked from
// the file's size and header is checked before a sample is read, so a huge or overlong file
// costs no more than opening it. Trailing exact zeros are dropped (the shaper's tail does not
// need them, and a file written from a venue then prepares exactly as the venue). A file with no
// sample above the smallest normal float level (zeros or denormals only) is refused as silent. A
// WAV file shorter than its header says loads what it holds, with a warning that says how much
// is missing.
//
// Pure functions of the file: any thread (the editor's loader calls read on its background
// thread, the processor's state restore and the render tool on theirs).
namespace OstrafenIrFile
{
    inline constexpr double minSampleRate = 8000.0;
    inline constexpr double maxSampleRate = 384000.0;
    inline constexpr double maxSeconds = 30.0;
    inline constexpr int maxChannels = UserIr::maxChannels;
    // Larger than any file within the limits (30 s of 4 channels of 64-bit samples at 384 kHz is
    // 369 MB) with room for metadata; anything larger is refused before it is opened.
    inline constexpr juce::int64 maxFileBytes = 384 * 1024 * 1024;
    // The file dialog's and the drop target's filter.
    inline constexpr const char* filePatterns = "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg";

    // What a file holds when it is fit to play.
    struct Description
    {
        juce::String name;  // the file name with its extension
        int numChannels = 0;
        double sampleRate = 0.0;
        juce::int64 lengthInSamples = 0;  // as the file's header states it
    };

    struct Result
    {
        std::shared_ptr<const UserIr> ir;  // null when refused
        Description description;
        juce::String error;  // one line, naming the file; empty when read
        // One line, naming the file, for a file that loads but not whole (cut short); else empty.
        juce::String warning;
    };

    Result read (const juce::File& file);

    // The file's name and header length without reading samples; false if it cannot be opened
    // as audio. The state uses it to tell whether a saved file is still the one it named.
    bool describe (const juce::File& file, Description& description);
}
