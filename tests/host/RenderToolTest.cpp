// The render tool, run as a user runs it.

#include "RenderToolRun.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

TEST (RenderTool, refusesBadArgumentsWithAMessageAndANonZeroExit)
{
    const juce::StringArray cases[] = { {}, { "--ir", "7", "out.wav" }, { "--decay", "abc", "out.wav" },
                                        { "--block", "0", "out.wav" }, { "--frobnicate", "out.wav" }, { "a.wav", "b.wav", "c.wav" },
                                        { "--color" } };
    for (const auto& arguments : cases)
    {
        const auto run = runRenderTool (arguments);
        EXPECT_NE (run.exitCode, 0) << arguments.joinIntoString (" ");
        EXPECT_TRUE (run.output.contains ("usage")) << run.output;
    }
}

TEST (RenderTool, reportsAnUnreadableInputFile)
{
    const auto dir = juce::File::createTempFile ("render");
    dir.createDirectory();
    const auto bogus = dir.getChildFile ("bogus.wav");
    bogus.replaceWithText ("not audio");
    const auto run = runRenderTool ({ bogus.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName() });
    EXPECT_NE (run.exitCode, 0);
    EXPECT_TRUE (run.output.contains ("cannot read")) << run.output;
    dir.deleteRecursively();
}

TEST (RenderTool, rendersTheBuiltInDemoThroughTheBundleWithItsTail)
{
    const auto dir = juce::File::createTempFile ("render");
    dir.createDirectory();
    const auto out = dir.getChildFile ("demo.wav");
    const auto run = runRenderTool ({ "--offline", "--block", "256", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("peak")) << run.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (4 * 48000 + 10 * 48000));
    dir.deleteRecursively();
}
