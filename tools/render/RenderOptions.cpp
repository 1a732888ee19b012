#include "RenderOptions.h"

namespace
{
    bool parseNumber (const juce::String& text, double minimum, double maximum, double& value)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.-+eE"))
            return false;
        value = trimmed.getDoubleValue();
        return std::isfinite (value) && value >= minimum && value <= maximum;
    }

    bool parseInteger (const juce::String& text, int minimum, int maximum, int& value)
    {
        const auto trimmed = text.trim();
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789"))
            return false;
        value = trimmed.getIntValue();
        return trimmed.length() <= 9 && value >= minimum && value <= maximum;
    }
}

std::optional<RenderOptions> parseRenderOptions (const juce::StringArray& arguments, juce::String& error)
{
    RenderOptions options;
    juce::StringArray files;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];
        if (! argument.startsWith ("--"))
        {
            files.add (argument);
            continue;
        }

        if (argument == "--offline")
        {
            options.offline = true;
            continue;
        }

        if (i + 1 >= arguments.size())
        {
            error = argument + " needs a value";
            return std::nullopt;
        }
        const auto value = arguments[++i];
        double number = 0.0;

        if (argument == "--bundle")
            options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (argument == "--ir" && parseInteger (value, 1, 6, options.irIndex)) {}
        else if (argument == "--write-ir" && parseInteger (value, 1, 6, options.writeIr)) {}
        else if (argument == "--block" && parseInteger (value, 1, 65536, options.blockSize)) {}
        else if (argument == "--decay" && parseNumber (value, 0.0, 1.0, number)) options.decay = (float) number;
        else if (argument == "--color" && parseNumber (value, -1.0, 1.0, number)) options.color = (float) number;
        else if (argument == "--dry-wet" && parseNumber (value, -1.0, 1.0, number)) options.dryWet = (float) number;
        else
        {
            const bool known = juce::StringArray { "--bundle", "--ir", "--write-ir", "--block", "--decay", "--color", "--dry-wet" }.contains (argument);
            error = known ? "bad value for " + argument + ": " + value : "unknown option " + argument;
            return std::nullopt;
        }
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    if (options.writeIr != 0)
    {
        if (files.size() != 1)
        {
            error = "--write-ir takes exactly one output file";
            return std::nullopt;
        }
        options.output = cwd.getChildFile (files[0]);
        return options;
    }

    if (files.isEmpty() || files.size() > 2)
    {
        error = files.isEmpty() ? "no output file given" : "too many file arguments";
        return std::nullopt;
    }
    if (files.size() == 2)
        options.input = cwd.getChildFile (files[0]);
    options.output = cwd.getChildFile (files[files.size() - 1]);
    return options;
}
