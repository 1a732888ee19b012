/*
 * Validates the input and output paths before any audio is loaded, and turns each problem into a
 * one-line message. checkOutput works from structural problems (directory, missing parent) toward
 * the overwrite policy. Guarding the input file comes before --force. The message for an existing
 * output depends on whether a lone file argument was given.
 */
#include "FileChecks.h"

#include <filesystem>

namespace
{
    // Compares filesystem identity, so different spellings, links and relative paths to the same
    // file match. If the comparison fails, for instance because a path does not exist, the result
    // is false.
    bool sameFile (const juce::File& a, const juce::File& b)
    {
        std::error_code error;
        const bool same = std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
        return ! error && same;
    }
}

namespace FileChecks
{
    juce::String checkInput (const juce::File& input)
    {
        // Checked before existence, because existsAsFile is false for a directory, which would
        // otherwise get the misleading "no such file" message.
        if (input.isDirectory())
            return "cannot read " + input.getFullPathName() + " as audio: it is a directory";
        if (! input.existsAsFile())
            return "no such file: " + input.getFullPathName();
        return {};
    }

    juce::String checkOutput (const RenderOptions& options)
    {
        const auto& output = options.output;
        if (output.isDirectory())
            return output.getFullPathName() + " is a directory, not an output file";
        if (! output.getParentDirectory().isDirectory())
            return "no such directory: " + output.getParentDirectory().getFullPathName();
        if (! output.exists())
            return {};

        // This comes before the force test, so --force never replaces the input. An empty input,
        // as with the demo signal or --write-ir, skips the comparison.
        if (options.input != juce::File() && sameFile (options.input, output))
            return "will not overwrite the input file " + output.getFullPathName() + "; choose another output file";
        if (options.force)
            return {};

        // A lone file argument is the output; a user who named an existing recording probably
        // meant it as the input.
        if (options.input == juce::File() && options.writeIr == 0)
            return output.getFullPathName()
                   + " exists and a lone file is the output: to render it give an output file too"
                     " (ostrafen-render IN.wav OUT.wav), or pass --force to replace it with the demo render";
        return output.getFullPathName() + " exists; pass --force to overwrite it";
    }
}
