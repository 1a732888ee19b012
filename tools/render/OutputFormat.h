#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The file format the render tool writes, named by the output file's extension, with the bit
// depth the user asked for or the format's default:
//   .wav          16 or 24 bit integer, or 32 bit float (the default)
//   .flac         16 or 24 bit integer (24 by default)
//   .aif / .aiff  16 or 24 bit integer (24 by default)
// Other extensions and other depths are refused: the framework's writers hold nothing else, and
// quietly writing something other than what the name or the option says is what users trip on.
struct OutputFormat
{
    enum class Container
    {
        wav,
        flac,
        aiff
    };

    Container container = Container::wav;
    int bits = 32;

    bool isFloat() const { return container == Container::wav && bits == 32; }
    juce::String describe() const;  // e.g. "32-bit float WAV", "24-bit FLAC"
};

namespace OutputFormats
{
    constexpr int defaultBits = 0;  // the requested depth when the user gave none

    // The format for an output file and a requested bit depth (defaultBits for the format's
    // default); on failure returns nothing and sets a one-line error.
    std::optional<OutputFormat> choose (const juce::File& output, int requestedBits, juce::String& error);
}
