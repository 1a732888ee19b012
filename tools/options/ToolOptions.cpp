/*
 * Parses a tool's arguments against its OptionTable in one pass and leaves the conversion of
 * values to numbers to wholeNumber and decimal. parse first marks where restAfter hands the
 * remaining arguments on, then answers --help. After that it sorts each of the tool's own
 * arguments into a positional, a flag, or a value option that takes the following argument. Every
 * refusal goes through refuse, which writes one line and returns exitBadCommandLine. CommandLine's
 * accessors scan the recorded pairs, so repeated options are all kept.
 */
#include "ToolOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

namespace ToolOptions
{
    namespace
    {
        bool contains (const std::vector<std::string>& names, const std::string& name)
        {
            return std::find (names.begin(), names.end(), name) != names.end();
        }

        // A lone "-" names standard input or output for some programs, and "-1" is a number.
        bool looksLikeOption (const std::string& argument)
        {
            // So "-", "-5" and "-.5" are positionals, while "-h" and "--runs" are treated as
            // options.
            return argument.size() > 1 && argument[0] == '-' && ! (argument[1] >= '0' && argument[1] <= '9') && argument[1] != '.';
        }

        // The message stays on one line whatever the argument holds.
        std::string oneLine (std::string text)
        {
            std::replace_if (
                text.begin(), text.end(), [] (char c) { return c == '\n' || c == '\r' || c == '\t'; }, ' ');
            return text;
        }
    }

    bool CommandLine::has (const std::string& option) const
    {
        // True for a listed flag, or for a value option given at least once.
        return contains (flags, option) || value (option).has_value();
    }

    std::optional<std::string> CommandLine::value (const std::string& option) const
    {
        const auto all = this->all (option);
        // The last repetition wins: "--runs 3 --runs 7" gives "7".
        return all.empty() ? std::nullopt : std::optional<std::string> (all.back());
    }

    std::vector<std::string> CommandLine::all (const std::string& option) const
    {
        std::vector<std::string> found;
        for (const auto& [name, text] : values)
            if (name == option)
                found.push_back (text);
        return found;
    }

    Parsed parse (int argc, const char* const* argv, const OptionTable& optionTable)
    {
        // argv[0], the program's name, is skipped; the min and max keep the range empty, not
        // reversed, when argc is 0 or negative.
        std::vector<std::string> arguments (argv + std::min (argc, 1), argv + std::max (argc, 0));
        const auto restStart =
            optionTable.restAfter.empty() ? arguments.end() : std::find (arguments.begin(), arguments.end(), optionTable.restAfter);
        // The restAfter argument itself stays among the tool's own arguments, so it has to be
        // listed in flags or it is refused as unknown: with restAfter "--micro", "a --micro x y"
        // gives own "a --micro" and rest "x y".
        const auto ownEnd = restStart == arguments.end() ? arguments.end() : restStart + 1;

        // Help wins over every error, so that a user who asks for it always gets it.
        if (std::any_of (arguments.begin(), ownEnd, [] (const std::string& a) { return a == "--help" || a == "-h"; }))
        {
            std::cout << optionTable.usage << std::flush;
            return { std::nullopt, exitHelp };
        }

        CommandLine line;
        line.rest.assign (ownEnd, arguments.end());
        for (auto it = arguments.begin(); it != ownEnd; ++it)
        {
            const std::string& argument = *it;
            if (! looksLikeOption (argument))
                line.positionals.push_back (argument);
            else if (contains (optionTable.flags, argument))
                line.flags.push_back (argument);
            else if (! contains (optionTable.valueOptions, argument))
                return { std::nullopt, refuse (optionTable, "unknown option " + oneLine (argument) + " (see --help)") };
            else if (std::next (it) == ownEnd)
                return { std::nullopt, refuse (optionTable, argument + " needs a value (see --help)") };
            else
            {
                // The next argument is taken verbatim even if it looks like an option, and ++it
                // skips it.
                line.values.emplace_back (argument, *std::next (it));
                ++it;
            }
        }
        // Positionals are counted after the loop, and the message names the first surplus one:
        // with maxPositionals 1, "a b c" names b.
        if (line.positionals.size() > optionTable.maxPositionals)
            return { std::nullopt, refuse (optionTable, "unexpected argument " + oneLine (line.positionals[optionTable.maxPositionals])
                                                            + " (see --help)") };
        // On success exitStatus is exitHelp (0), and callers go by line alone.
        return { std::move (line), exitHelp };
    }

    int refuse (const OptionTable& optionTable, const std::string& message)
    {
        std::cerr << optionTable.tool << ": " << oneLine (message) << std::endl;
        return exitBadCommandLine;
    }

    int badValue (const OptionTable& optionTable, const std::string& option, const std::string& text, const std::string& expected)
    {
        return refuse (optionTable, "bad value for " + option + ": '" + text + "' (expected " + expected + ")");
    }

    std::optional<long> wholeNumber (const std::string& text, long minimum, long maximum)
    {
        // strtol would skip leading white space by itself, so it is refused here; trailing text is
        // caught by the *end test below.
        if (text.empty() || std::isspace (static_cast<unsigned char> (text[0])))
            return std::nullopt;
        errno = 0;
        char* end = nullptr;
        const long number = std::strtol (text.c_str(), &end, 10);
        // errno reports overflow; "1e3" stops at 'e' and fails the *end test, while a leading
        // sign, as in "+5", is accepted.
        if (errno != 0 || *end != '\0' || number < minimum || number > maximum)
            return std::nullopt;
        return number;
    }

    std::optional<double> decimal (const std::string& text, double minimum, double maximum)
    {
        if (text.empty() || std::isspace (static_cast<unsigned char> (text[0])))
            return std::nullopt;
        errno = 0;
        char* end = nullptr;
        const double number = std::strtod (text.c_str(), &end);
        // strtod accepts "inf" and "nan"; isfinite is needed because a NaN compares false against
        // both bounds and would otherwise pass.
        if (errno != 0 || *end != '\0' || ! std::isfinite (number) || number < minimum || number > maximum)
            return std::nullopt;
        return number;
    }
}
