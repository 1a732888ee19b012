// --ir-file end to end through the built bundle: a file plays exactly as the same samples
// built in as a venue, and a bad file is one line on standard error with nothing written.

#include "RenderToolRender.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

TEST (IrFileRender, aFileOfAVenuesSamplesRendersExactlyAsThatVenue)
{
    const WavFiles::ScratchDirectory scratch;
    const auto input = scratch["burst.wav"];
    ASSERT_TRUE (WavFiles::write (input, WavFiles::noiseBurst (2, 12000), 48000.0));
    const auto irFile = scratch["venue 4.wav"];
    ASSERT_EQ (runRenderTool ({ "--write-ir", "4", irFile.getFullPathName() }).exitCode, 0);

    const juce::StringArray knobs { "--decay", "0.6", "--color", "0.3", "--dry-wet", "0.2", "--block-pattern", "300,7" };
    auto venueOptions = knobs, fileOptions = knobs;
    venueOptions.addArray ({ "--ir", "4" });
    fileOptions.addArray ({ "--ir-file", irFile.getFullPathName() });
    const auto venue = renderWith (venueOptions, input, scratch["venue.wav"]);
    const auto file = renderWith (fileOptions, input, scratch["file.wav"]);
    ASSERT_GT (venue.getNumSamples(), 0);
    EXPECT_TRUE (WavFiles::sameSamples (venue, file));
}

TEST (IrFileRender, aBadFileIsOneLineOnStandardErrorExitOneAndNothingWritten)
{
    const WavFiles::ScratchDirectory scratch;
    WavFiles::writeRaw (scratch["five.wav"], 48000, 5, 1000);
    scratch["text.wav"].replaceWithText ("not audio");
    struct Case
    {
        const char* file;
        const char* reason;
    };
    for (const auto& c :
         { Case { "five.wav", "5 channels" }, Case { "text.wav", "header is damaged" }, Case { "none.wav", "does not exist" } })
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
