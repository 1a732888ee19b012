/*
 * Maps an output file's extension and an optional requested bit depth to a container and depth,
 * using the single choices table. choose looks up the row by extension and checks the depth
 * against that row's list. describe and the error texts take their names and depth lists from the
 * same rows. As a result, adding a row extends both parsing and messages.
 */
#include "OutputFormat.h"

namespace
{
    struct Choice
    {
        // choose splits this on spaces, so one row can serve several extensions.
        const char* extensions;  // lower case, separated by spaces
        OutputFormat::Container container;
        const char* name;
        const char* article;    // for the name, as read aloud
        // The defaults are therefore 32 for WAV and 24 for FLAC and AIFF.
        juce::Array<int> bits;  // the first is the default
    };

    const Choice choices[] = {
        { ".wav", OutputFormat::Container::wav, "WAV", "a", { 32, 16, 24 } },
        { ".flac", OutputFormat::Container::flac, "FLAC", "a", { 24, 16 } },
        { ".aif .aiff", OutputFormat::Container::aiff, "AIFF", "an", { 24, 16 } },
    };

    const Choice& choiceFor (OutputFormat::Container container)
    {
        for (const auto& choice : choices)
            if (choice.container == container)
                return choice;
        return choices[0];
    }

    // Sorts a copy so that messages list depths in ascending order, e.g. "16 or 24 or 32" for WAV,
    // while the table keeps its default first.
    juce::String depthsOf (const Choice& choice)
    {
        auto sorted = choice.bits;
        sorted.sort();
        juce::StringArray depths;
        for (int bits : sorted)
            depths.add (juce::String (bits));
        return depths.joinIntoString (" or ");
    }
}

juce::String OutputFormat::describe() const
{
    // For example, WAV at 32 bits reads "32-bit float WAV"; 32 bits is the only float case.
    return juce::String (bits) + "-bit " + (isFloat() ? "float " : "") + choiceFor (container).name;
}

namespace OutputFormats
{
    std::optional<OutputFormat> choose (const juce::File& output, int requestedBits, juce::String& error)
    {
        // The extension includes the dot and is lower-cased, so "take.AIFF" matches ".aiff".
        const auto extension = output.getFileExtension().toLowerCase();
        for (const auto& choice : choices)
        {
            if (extension.isEmpty() || ! juce::StringArray::fromTokens (choice.extensions, false).contains (extension))
                continue;
            // For example, .flac with 32 bits fails with "a FLAC file holds 16 or 24 bits, not
            // 32"; defaultBits skips this check.
            if (requestedBits != defaultBits && ! choice.bits.contains (requestedBits))
            {
                error = juce::String (choice.article) + " " + choice.name + " file holds " + depthsOf (choice) + " bits, not "
                        + juce::String (requestedBits);
                return std::nullopt;
            }
            // With defaultBits the row's first depth is used, so "out.wav" becomes 32-bit float
            // WAV.
            return OutputFormat { choice.container, requestedBits != defaultBits ? requestedBits : choice.bits.getFirst() };
        }

        // Control characters in the name become spaces so that the error stays on one line.
        const auto shown = output.getFileName().replaceCharacters ("\n\r\t", "   ");
        error = "cannot tell the format of " + shown + ": name the output .wav, .flac, .aif or .aiff";
        return std::nullopt;
    }
}
