// The application started from a terminal: --help and --version answer anywhere, display or not,
// and without a display the application says so in one line and ends (status 1) instead of
// crashing. None of these opens a window or an audio device, or writes its settings.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace
{
    struct Case
    {
        const char* name;
        const char* environment;  // for env: unset DISPLAY, or name one that no server answers
        const char* argument;     // empty: none
        juce::uint32 exitCode;
        const char* says;  // what the output starts with
        int lines;         // of the output; 0: any
    };

    const Case cases[] {
        { "helpWithoutDisplay", "-u DISPLAY", "--help", 0, "usage: ostrafen", 0 },
        { "shortHelp", "DISPLAY=:4095", "-h", 0, "usage: ostrafen", 0 },
        { "versionWithoutDisplay", "-u DISPLAY", "--version", 0, "Ostrafen 1.", 1 },
        { "noDisplaySet", "-u DISPLAY", "", 1, "ostrafen: no X display: DISPLAY is not set", 1 },
        { "displayThatCannotOpen", "DISPLAY=:4095", "", 1, "ostrafen: cannot open the X display :4095", 1 },
    };

    [[maybe_unused]] void PrintTo (const Case& c, std::ostream* os)
    {
        *os << c.name;
    }

    class StandaloneCommandLine : public testing::TestWithParam<Case>
    {};
}

TEST_P (StandaloneCommandLine, answersOrEndsInOneLineWithoutOpeningAnything)
{
    const auto& test = GetParam();
    const auto home = juce::File::createTempFile ("standalone-home");
    ASSERT_TRUE (home.createDirectory());

    // env takes its options before its assignments.
    auto command = juce::StringArray::fromTokens (juce::String ("env ") + test.environment, false);
    command.add ("HOME=" + home.getFullPathName());
    command.add (OSTRAFEN_STANDALONE);
    if (*test.argument != '\0')
        command.add (test.argument);
    juce::ChildProcess process;
    ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto printed = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (60000));

    EXPECT_EQ (process.getExitCode(), test.exitCode) << printed;
    EXPECT_TRUE (printed.startsWith (test.says)) << printed;
    if (test.lines > 0)
    {
        EXPECT_EQ (juce::StringArray::fromLines (printed.trimEnd()).size(), test.lines) << printed;
    }
    // Nothing was saved: the application ended before it read or wrote its settings.
    EXPECT_EQ (home.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    home.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Cases, StandaloneCommandLine, testing::ValuesIn (cases),
                          [] (const testing::TestParamInfo<Case>& caseInfo) { return std::string (caseInfo.param.name); });
