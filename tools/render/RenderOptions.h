#pragma once

#include "OutputFormat.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

// What the render tool accepts, named once.
namespace RenderLimits
{
    // The sample rates the plug-in processes; it would pass any other rate through dry.
    constexpr double minSampleRate = 8000.0;
    constexpr double maxSampleRate = 384000.0;
    // The plug-in takes up to 8192 samples per call and slices longer calls itself; longer host
    // blocks than this make no sense for a render.
    constexpr int maxHostBlock = 65536;
    constexpr int defaultBlock = 512;
    constexpr int numIrs = 6;  // counted 1 ... 6 by every tool
    constexpr double maxPreDelayMs = 250.0;
}

// Command line of ostrafen-render.
struct RenderOptions
{
    juce::File bundle;
    juce::File input;  // empty: render the built-in demo signal
    juce::File output;
    int irIndex = 1;    // 1 ... numIrs
    juce::File irFile;  // empty: the venue irIndex; else this IR file plays (irIndex stays in the state)
    float decay = 1.0f;
    float color = 0.0f;
    float dryWet = 0.0f;
    float preDelayMs = 0.0f;  // 0 ... maxPreDelayMs
    bool reverse = false;     // the IR plays backwards
    // The lengths of successive host calls, repeated until the render ends.
    std::vector<int> blockPattern { RenderLimits::defaultBlock };
    // Paced at the file's rate, the plug-in told it runs live; otherwise an exact offline render.
    bool realtime = false;
    bool force = false;                              // overwrite an existing output file
    int writeIr = 0;                                 // 1 ... numIrs: write that catalogue entry instead of rendering
    int requestedBits = OutputFormats::defaultBits;  // --bits
    // What the output file's extension and --bits name.
    OutputFormat format;

    int largestBlock() const;
};

inline constexpr const char* renderUsage =
    "usage: ostrafen-render [--bundle PATH] [--ir K | --ir-file PATH] [--decay D] [--color C] [--dry-wet W] [--pre-delay MS]\n"
    "                       [--reverse] [--block B | --block-pattern B1,B2,...] [--realtime] [--bits N] [--force]\n"
    "                       [IN] OUT\n"
    "       ostrafen-render --write-ir K [--bits N] [--force] OUT\n"
    "  --ir K           impulse response 1 ... 6 (default 1)\n"
    "  --ir-file PATH   play this impulse response file instead: WAV, AIFF, FLAC or Ogg Vorbis,\n"
    "                   1, 2 or 4 channels (4: true stereo), 8 ... 384 kHz, at most 30 s\n"
    "  --decay D        0 ... 1 (default 1)\n"
    "  --color C        -1 ... 1 (default 0)\n"
    "  --dry-wet W      -1 ... 1 (default 0: both paths at full level)\n"
    "  --pre-delay MS   delay of the reverberation, 0 ... 250 ms (default 0)\n"
    "  --reverse        play the impulse response backwards\n"
    "  --block B        host block length in samples, 1 ... 65536 (default 512)\n"
    "  --block-pattern  host block lengths used in turn, repeating, e.g. 512,300,212,1\n"
    "  --offline        exact offline render, identical from run to run (the default)\n"
    "  --realtime       tell the plug-in it runs live and pace the blocks at the file's rate\n"
    "  --bits N         bit depth of OUT: 16, 24 or 32 (32 is float, WAV only)\n"
    "  --force          overwrite OUT if it exists (never the input file)\n"
    "  --write-ir K     write built-in impulse response K (48 kHz stereo) to OUT\n"
    "IN is a mono or stereo WAV, FLAC, AIFF or Ogg Vorbis file; without it the built-in demo\n"
    "signal is rendered. OUT's extension names its format: .wav (32-bit float unless --bits\n"
    "says 16 or 24), .flac (24-bit unless --bits 16) or .aif/.aiff (24-bit unless --bits 16);\n"
    "any other extension is refused. A warning goes to standard error when OUT peaks above\n"
    "0 dBFS (integer formats clip there).\n"
    "Exit status: 0 written, 1 nothing written (a file or plug-in problem), 2 bad command line\n"
    "(including an unknown output extension or a bit depth its format does not hold).\n";

// Parses the arguments after the program name; on failure returns nothing and sets a one-line
// error. Checks only the command line itself, not the files it names.
std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error);
