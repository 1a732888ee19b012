/*
 * Parses the render tool's arguments in two passes. The loop sorts each argument into a file, a
 * flag or a value option; applyValue checks each value and stores it in the options. After the
 * loop, cross-option rules are tested in a fixed order and the first failure is reported. The file
 * arguments are then resolved against the current directory, and the output format is chosen last,
 * because it needs the output path and --bits.
 */
#include "RenderOptions.h"

#include "StrictNumbers.h"

#include <algorithm>
#include <utility>

namespace
{
    // Reads "1 ... 65536" with the current limit.
    const juce::String blockRange = "1 ... " + juce::String (RenderLimits::maxHostBlock);

    // Options that only make sense for a render, not for --write-ir.
    const juce::StringArray renderOnlyOptions { "--bundle",        "--ir",      "--decay",    "--color",     "--dry-wet", "--block",
                                                "--block-pattern", "--offline", "--realtime", "--pre-delay", "--ir-file", "--reverse" };
    // Each of these consumes the next argument as its value; any option in neither this list nor
    // the flag list is refused as unknown.
    const juce::StringArray valueOptions { "--bundle",        "--ir",       "--decay", "--color",     "--dry-wet", "--block",
                                           "--block-pattern", "--write-ir", "--bits",  "--pre-delay", "--ir-file" };
    // The value is matched as exact text, so "24.0" or " 24" is refused and getIntValue below
    // always sees one of these three strings.
    const juce::StringArray bitDepths { "16", "24", "32" };
    const juce::StringArray flagOptions { "--offline", "--realtime", "--force", "--reverse" };

    // Inclusive at both ends: a pre-delay of 250 ms or a decay of exactly 0 is accepted.
    bool inRange (double value, double minimum, double maximum)
    {
        return value >= minimum && value <= maximum;
    }

    // Reads the value of one option into options; returns an error text, empty on success.
    juce::String applyValue (const juce::String& option, const juce::String& text, RenderOptions& options)
    {
        const auto raw = text.toStdString();
        const auto refuse = [&] (const juce::String& expected)
        {
            // The message stays on one line whatever the value holds.
            const auto shown = text.replaceCharacters ("\n\r\t", "   ");
            return "bad value for " + option + ": '" + shown + "' (expected " + expected + ")";
        };

        if (option == "--bundle")
        {
            if (text.isEmpty())
                return refuse ("a path");
            // A relative path is resolved against the current directory at parse time, so later
            // directory changes do not move it.
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            return {};
        }

        if (option == "--ir-file")
        {
            if (text.isEmpty())
                return refuse ("a path");
            options.irFile = juce::File::getCurrentWorkingDirectory().getChildFile (text);
            return {};
        }

        if (option == "--ir" || option == "--write-ir")
        {
            // --ir and --write-ir share the range 1 ... numIrs and differ only in which field
            // receives the value.
            const auto index = StrictNumbers::parseWholeNumber (raw);
            if (! index || ! inRange (*index, 1, RenderLimits::numIrs))
                return refuse ("a whole number 1 ... " + juce::String (RenderLimits::numIrs));
            (option == "--ir" ? options.irIndex : options.writeIr) = *index;
            return {};
        }

        if (option == "--bits")
        {
            if (! bitDepths.contains (text))
                return refuse ("16, 24 or 32");
            options.requestedBits = text.getIntValue();
            return {};
        }

        if (option == "--block" || option == "--block-pattern")
        {
            const bool single = option == "--block";
            // Both options end in blockPattern, so "--block 512" is a one-element pattern.
            // "--block 512,300" is refused by the size test, and "--block-pattern 512,0" is
            // refused because 0 is out of range.
            auto lengths = StrictNumbers::parseWholeNumberList (raw);
            const auto valid = [] (int length) { return inRange (length, 1, RenderLimits::maxHostBlock); };
            if (! lengths || (single && lengths->size() != 1) || ! std::all_of (lengths->begin(), lengths->end(), valid))
                return refuse (single ? "a whole number " + blockRange : "comma-separated whole numbers " + blockRange);
            options.blockPattern = std::move (*lengths);
            return {};
        }

        // Only --pre-delay, --decay, --color and --dry-wet reach this point, since every other
        // value option has returned above.
        const auto number = StrictNumbers::parseDecimal (raw);
        if (option == "--pre-delay")
        {
            if (! number || ! inRange (*number, 0.0, RenderLimits::maxPreDelayMs))
                return refuse ("milliseconds 0 ... " + juce::String ((int) RenderLimits::maxPreDelayMs));
            options.preDelayMs = (float) *number;
            return {};
        }
        // Decay takes 0 ... 1, while color and dry-wet take -1 ... 1; the message prints the
        // minimum as an integer, giving "0 ... 1" or "-1 ... 1".
        const double minimum = option == "--decay" ? 0.0 : -1.0;
        if (! number || ! inRange (*number, minimum, 1.0))
            return refuse ("a number " + juce::String ((int) minimum) + " ... 1");
        (option == "--decay" ? options.decay : option == "--color" ? options.color : options.dryWet) = (float) *number;
        return {};
    }
}

int RenderOptions::largestBlock() const
{
    // Dereferences the maximum, so the pattern must hold at least one length; the default holds
    // one.
    return *std::max_element (blockPattern.begin(), blockPattern.end());
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray files, seen;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        // Only a double dash marks an option, so "-v" or "-" is taken as a file name.
        if (! argument.startsWith ("--"))
        {
            files.add (argument);
            continue;
        }

        if (! valueOptions.contains (argument) && ! flagOptions.contains (argument))
        {
            error = "unknown option " + argument + " (see --help)";
            return std::nullopt;
        }
        // Repeats are refused for flags and values alike; "seen" also feeds the exclusion checks
        // after the loop.
        if (seen.contains (argument))
        {
            error = argument + " is given twice";
            return std::nullopt;
        }
        seen.add (argument);

        if (flagOptions.contains (argument))
        {
            // --offline sets nothing because offline is the default; it is recorded in seen only,
            // so it can be checked against --realtime.
            options.realtime = options.realtime || argument == "--realtime";
            options.force = options.force || argument == "--force";
            options.reverse = options.reverse || argument == "--reverse";
            continue;
        }

        if (i + 1 >= arguments.size())
        {
            error = argument + " needs a value";
            return std::nullopt;
        }
        // The pre-increment consumes the value even if it starts with "--", so "--bundle --force"
        // uses "--force" as the bundle path.
        if (error = applyValue (argument, arguments[++i], options); error.isNotEmpty())
            return std::nullopt;
    }

    // Checked in this order and only the first failure is reported: --write-ir with both a render
    // option and two files reports the render option.
    if (seen.contains ("--offline") && seen.contains ("--realtime"))
        error = "--offline and --realtime exclude each other";
    else if (seen.contains ("--ir") && seen.contains ("--ir-file"))
        error = "--ir and --ir-file exclude each other";
    else if (seen.contains ("--block") && seen.contains ("--block-pattern"))
        error = "--block and --block-pattern exclude each other";
    else if (options.writeIr != 0 && std::any_of (seen.begin(), seen.end(), [] (const auto& o) { return renderOnlyOptions.contains (o); }))
        error = "--write-ir takes no render options";
    else if (options.writeIr != 0 && files.size() != 1)
        error = "--write-ir takes exactly one output file";
    else if (files.isEmpty())
        error = "no output file given (see --help)";
    else if (files.size() > 2)
        error = "too many file arguments: give [IN] OUT";
    if (error.isNotEmpty())
        return std::nullopt;

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // With two files the first is the input; a single file is the output and the input stays
    // empty, which selects the demo signal.
    if (files.size() == 2)
        options.input = cwd.getChildFile (files[0]);
    options.output = cwd.getChildFile (files[files.size() - 1]);

    // choose writes its own message into error, so an unknown extension or an unsupported depth
    // fails here with that text.
    const auto format = OutputFormats::choose (options.output, options.requestedBits, error);
    if (! format)
        return std::nullopt;
    options.format = *format;
    return options;
}
