#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Command line of ostrafen-render.
struct RenderOptions
{
    juce::File bundle;
    juce::File input;   // empty: render the built-in demo signal
    juce::File output;
    int irIndex = 1;    // 1 ... 6
    float decay = 1.0f;
    float color = 0.0f;
    float dryWet = 0.0f;
    int blockSize = 512;
    bool offline = false;
    int writeIr = 0;    // 1 ... 6: write that catalogue entry instead of rendering
};

inline constexpr const char* renderUsage =
    "usage: ostrafen-render [--bundle PATH] [--ir K] [--decay D] [--color C] [--dry-wet W]\n"
    "                       [--block B] [--offline] [IN.wav] OUT.wav\n"
    "       ostrafen-render --write-ir K OUT.wav\n"
    "  --ir K       impulse response 1 ... 6 (default 1)\n"
    "  --decay D    0 ... 1 (default 1)\n"
    "  --color C    -1 ... 1 (default 0)\n"
    "  --dry-wet W  -1 ... 1 (default 0: both paths at full level)\n"
    "  --block B    host block size in samples, 1 ... 65536 (default 512)\n"
    "  --offline    tell the plug-in that it renders offline (non-realtime)\n"
    "  --write-ir K write built-in impulse response K as a 48 kHz stereo float WAV\n"
    "Without IN.wav a built-in demo signal is rendered. Output is 32-bit float WAV.\n";

// Parses the arguments after the program name; on failure returns nothing and sets error.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error);
