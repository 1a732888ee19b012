// Every command-line tool answers --help with its usage on standard output (exit 0) before it
// does anything, and refuses an option it does not take in one line that names it (exit 2),
// also before it does anything: none of these runs starts a measurement or writes a file.

#include "RenderToolRun.h"

#include <gtest/gtest.h>

namespace
{
    struct Tool
    {
        const char* name;
        const char* path;
    };

    const Tool tools[] = {
        { "ostrafen-render", OSTRAFEN_RENDER_TOOL },
        { "ostrafen-bench", OSTRAFEN_BENCH_TOOL },
        { "ostrafen-irfile-profile", OSTRAFEN_IRFILE_PROFILE_TOOL },
        { "ostrafen-reverb-profile", OSTRAFEN_REVERB_PROFILE_TOOL },
        { "ostrafen-idle-profile", OSTRAFEN_IDLE_PROFILE_TOOL },
        { "ostrafen-state-fuzz", OSTRAFEN_STATE_FUZZ_TOOL },
        { "ostrafen-ir-generator", OSTRAFEN_IR_GENERATOR_TOOL },
        { "ostrafen-picture-generator", OSTRAFEN_PICTURE_GENERATOR_TOOL },
        { "ostrafen-lv2-ttl", OSTRAFEN_LV2_TTL_TOOL },
    };

    juce::StringArray linesOf (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text.trimEnd());
        lines.removeEmptyStrings();
        return lines;
    }

    // Each tool is run from an empty folder, so that a tool that took an option for a file name
    // would leave it there.
    class ToolCommandLine : public testing::TestWithParam<Tool>
    {
    protected:
        void SetUp() override
        {
            folder = juce::File::createTempFile ("tool-command-line");
            ASSERT_TRUE (folder.createDirectory());
            previous = juce::File::getCurrentWorkingDirectory();
            ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
        }
        void TearDown() override
        {
            previous.setAsCurrentWorkingDirectory();
            folder.deleteRecursively();
        }

        juce::File folder, previous;
    };
}

TEST_P (ToolCommandLine, helpPrintsTheUsageAndEndsAtOnce)
{
    const auto& tool = GetParam();
    for (const char* help : { "--help", "-h" })
    {
        const auto errorFile = folder.getSiblingFile (juce::String (tool.name) + ".err");
        const auto run = runProgram (tool.path, { help }, errorFile);
        EXPECT_EQ (run.exitCode, 0) << tool.name << " " << help << ": " << run.output;
        EXPECT_TRUE (run.output.startsWith ("usage: " + juce::String (tool.name))) << tool.name << " " << help << ": " << run.output;
        EXPECT_EQ (errorFile.loadFileAsString(), "") << tool.name << " " << help;
        errorFile.deleteFile();
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << tool.name;
}

TEST_P (ToolCommandLine, refusesAnUnknownOptionInOneLineThatNamesIt)
{
    const auto& tool = GetParam();
    // Alone, and after arguments that would otherwise be accepted.
    for (const auto& arguments : { juce::StringArray { "--bogus" }, juce::StringArray { "--bogus", "out" } })
    {
        const auto run = runProgram (tool.path, arguments);
        const auto lines = linesOf (run.output);
        EXPECT_EQ (run.exitCode, 2) << tool.name << ": " << run.output;
        ASSERT_EQ (lines.size(), 1) << tool.name << ": " << run.output;
        EXPECT_TRUE (lines[0].startsWith (juce::String (tool.name) + ": ")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("unknown option --bogus")) << lines[0];
    }
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0) << tool.name;
}

INSTANTIATE_TEST_SUITE_P (
    Tools, ToolCommandLine, testing::ValuesIn (tools),
    [] (const testing::TestParamInfo<Tool>& toolInfo)
    { return juce::String (toolInfo.param.name).fromFirstOccurrenceOf ("ostrafen-", false, false).removeCharacters ("-").toStdString(); });
