#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The command line every Ostrafen tool shares: `--help` (or `-h`) anywhere prints the tool's usage
// on standard output and exits 0 before anything runs; an option the tool does not take, or one
// without its value, is one line on standard error ("TOOL: ...") and exit status 2. Each tool
// then reads the values itself (wholeNumber and decimal refuse what is not all a number).
// Called from a tool's main thread only.
namespace ToolOptions
{
    constexpr int exitHelp = 0;
    constexpr int exitBadCommandLine = 2;

    struct OptionTable
    {
        std::string tool;                          // the program's name, which starts every error line
        std::string usage;                         // printed as it is for --help (ends with a newline)
        std::vector<std::string> valueOptions {};  // each takes the next argument as its value
        std::vector<std::string> flags {};         // take no value
        std::size_t maxPositionals = 0;            // arguments that are not options; more are refused
        // A flag after which every argument belongs to someone else (the benchmark library's
        // flags after --micro): they are left in `rest`, unchecked.
        std::string restAfter {};
    };

    struct CommandLine
    {
        std::vector<std::pair<std::string, std::string>> values;  // in the order given
        std::vector<std::string> flags;
        std::vector<std::string> positionals;
        std::vector<std::string> rest;

        bool has (const std::string& option) const;
        // The last value given for the option, or nothing.
        std::optional<std::string> value (const std::string& option) const;
        // Every value given for the option, for options that may repeat.
        std::vector<std::string> all (const std::string& option) const;
    };

    // The command line, or (having printed the usage or the error) the exit status the tool
    // returns at once.
    struct Parsed
    {
        std::optional<CommandLine> line;
        int exitStatus = exitHelp;
    };
    Parsed parse (int argc, const char* const* argv, const OptionTable& optionTable);

    // "TOOL: MESSAGE" on standard error; returns exitBadCommandLine, for the tools' value checks.
    int refuse (const OptionTable& optionTable, const std::string& message);

    // "TOOL: bad value for OPTION: 'TEXT' (expected EXPECTED)"; returns exitBadCommandLine.
    int badValue (const OptionTable& optionTable, const std::string& option, const std::string& text, const std::string& expected);

    // The whole text as a number within [minimum, maximum], or nothing ("12x", "", "1e3" as a
    // whole number and out-of-range values are refused).
    std::optional<long> wholeNumber (const std::string& text, long minimum, long maximum);
    std::optional<double> decimal (const std::string& text, double minimum, double maximum);
}
