// --ir-file end to end through the built bundle: a file plays exactly as the same samples
// built in as a venue, a true-stereo file too, and a bad file is one line on standard error with
// nothing written.

#include "RenderToolRender.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

namespace
{
    // Renders a noise burst with the knobs and the venue, then with the IR file in its place: the
    // two outputs are the same samples.
    void expectFileRendersAsVenue (const WavFiles::ScratchDirectory& scratch, const juce::StringArray& knobs, const char* venue,
                                   const juce::File& irFile)
    {
        const auto input = scratch["burst.wav"];
        ASSERT_TRUE (WavFiles::write (input, WavFiles::noiseBurst (2, 12000), 48000.0));
        auto venueOptions = knobs, fileOptions = knobs;
        venueOptions.addArray ({ "--ir", venue });
        fileOptions.addArray ({ "--ir-file", irFile.getFullPathName() });
        const auto expected = renderWith (venueOptions, input, scratch["venue.wav"]);
        const auto actual = renderWith (fileOptions, input, scratch["file.wav"]);
        ASSERT_GT (expected.getNumSamples(), 0);
        EXPECT_TRUE (WavFiles::sameSamples (expected, actual));
    }
}

TEST (IrFileRender, aFileOfAVenuesSamplesRendersExactlyAsThatVenue)
{
    const WavFiles::ScratchDirectory scratch;
    const auto irFile = scratch["venue 4.wav"];
    ASSERT_EQ (runRenderTool ({ "--write-ir", "4", irFile.getFullPathName() }).exitCode, 0);
    expectFileRendersAsVenue (scratch, { "--decay", "0.6", "--color", "0.3", "--dry-wet", "0.2", "--block-pattern", "300,7" }, "4", irFile);
}

// A true-stereo file (LL, LR, RL, RR) of a venue's sides with silent cross paths plays as the venue.
TEST (IrFileRender, aTrueStereoFileWithSilentCrossPathsRendersAsTheStereoVenueOfItsDirectPaths)
{
    const WavFiles::ScratchDirectory scratch;
    const auto venueFile = scratch["venue 2.wav"];
    ASSERT_EQ (runRenderTool ({ "--write-ir", "2", venueFile.getFullPathName() }).exitCode, 0);
    double rate = 0.0;
    const auto venue = WavFiles::read (venueFile, &rate);
    juce::AudioBuffer<float> paths (4, venue.getNumSamples());
    paths.clear();
    paths.copyFrom (0, 0, venue, 0, 0, venue.getNumSamples());
    paths.copyFrom (3, 0, venue, 1, 0, venue.getNumSamples());
    const auto trueStereoFile = scratch["true stereo.wav"];
    ASSERT_TRUE (WavFiles::write (trueStereoFile, paths, rate));
    expectFileRendersAsVenue (scratch, { "--decay", "0.8", "--dry-wet", "0.5", "--block-pattern", "256,31" }, "2", trueStereoFile);
}

TEST (IrFileRender, aBadFileIsOneLineOnStandardErrorExitOneAndNothingWritten)
{
    const WavFiles::ScratchDirectory scratch;
    WavFiles::writeRaw (scratch["five.wav"], 48000, 5, 1000);
    WavFiles::writeRaw (scratch["three.wav"], 48000, 3, 1000);
    scratch["text.wav"].replaceWithText ("not audio");
    struct Case
    {
        const char* file;
        const char* reason;
    };
    for (const auto& c : { Case { "five.wav", "5 channels" }, Case { "three.wav", "3 channels" }, Case { "text.wav", "header is damaged" },
                           Case { "none.wav", "does not exist" } })
    {
        const auto output = scratch["out.wav"];
        const auto errors = scratch["errors.txt"];
        const auto run = runRenderTool ({ "--ir-file", scratch[c.file].getFullPathName(), output.getFullPathName() }, errors);
        EXPECT_EQ (run.exitCode, 1) << c.file;
        EXPECT_FALSE (output.exists()) << c.file;
        EXPECT_TRUE (run.output.isEmpty()) << c.file << ": " << run.output;
        const auto lines = juce::StringArray::fromLines (errors.loadFileAsString().trimEnd());
        ASSERT_EQ (lines.size(), 1) << c.file;
        EXPECT_TRUE (lines[0].contains (juce::String ("Cannot load ") + c.file + ": ")) << lines[0];
        EXPECT_TRUE (lines[0].contains (c.reason)) << lines[0];
    }

    EXPECT_EQ (
        runRenderTool ({ "--ir", "2", "--ir-file", scratch["five.wav"].getFullPathName(), scratch["out.wav"].getFullPathName() }).exitCode,
        2);
}
