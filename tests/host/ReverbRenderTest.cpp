// End to end through the built bundle, driven by the render tool: an impulse comes out as the dry
// impulse plus the independently prepared wet IR; the lengths of the host calls make no
// difference; and the reverb is there from the first block.

#include "ReferenceIr.h"
#include "RenderToolRun.h"
#include "WavFiles.h"
#include "reverb/IrCatalogue.h"

#include <gtest/gtest.h>

namespace
{
    // Where the impulse goes in the exactness test: after eight IR hand-overs, when the smoothed
    // decay and cutoffs have converged.
    constexpr int impulseAt = 8 * 16384 + 100;

    // A unit sample at position in every channel, zeros everywhere else, in a file of length
    // samples. The file is returned so the call can stand in place of the path.
    juce::File writeImpulse (const juce::File& file, double rate, int numChannels, int position, int length)
    {
        juce::AudioBuffer<float> buffer (numChannels, length);
        buffer.clear();
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, position, 1.0f);
        WavFiles::write (file, buffer, rate);
        return file;
    }

    // Input and output paths go after the options. A non-zero exit reports the tool's output as a
    // failure, and the code is returned so the caller can stop the test with ASSERT_EQ.
    int render (const juce::StringArray& options, const juce::File& input, const juce::File& output)
    {
        auto arguments = options;
        arguments.add (input.getFullPathName());
        arguments.add (output.getFullPathName());
        const auto run = runRenderTool (arguments);
        if (run.exitCode != 0)
            ADD_FAILURE() << run.output;
        return run.exitCode;
    }

    struct RenderCase
    {
        double rate;
        int block;
    };
    // Lets googletest print the parameter as rate and block size instead of raw bytes.
    void PrintTo (const RenderCase& c, std::ostream* os)
    {
        *os << c.rate << " Hz, block " << c.block;
    }
    class ReverbRender : public testing::TestWithParam<RenderCase>
    {};
}

TEST_P (ReverbRender, anImpulseComesOutAsTheDryImpulsePlusTheReferenceWetIr)
{
    const auto [rate, block] = GetParam();
    const WavFiles::ScratchDirectory scratch;

    const auto catalogue = std::make_unique<IrCatalogue>();
    // The wet response for the first catalogue IR, built without the plug-in, at this rate for two
    // channels.
    const auto prepared = ReferenceIr::prepare ((*catalogue)[0], rate, 2);
    const auto expected = ReferenceIr::shape (prepared, rate, 2, 1.0f, 0.0f);
    // The length of channel 0 is used for both channels.
    const int irLength = (int) expected[0].size();

    // Room for the silence before the impulse, the whole IR and 1000 samples after it: 131172 +
    // irLength + 1000 samples.
    const auto input = writeImpulse (scratch["impulse.wav"], rate, 2, impulseAt, impulseAt + irLength + 1000);
    const auto output = scratch["out.wav"];
    const juce::StringArray options { "--block", juce::String (block) };
    ASSERT_EQ (render (options, input, output), 0);
    const auto rendered = WavFiles::read (output);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    // The check below reads up to impulseAt + irLength + 999, so the file must be at least this
    // long.
    ASSERT_GE (rendered.getNumSamples(), impulseAt + irLength + 1000);

    for (int c = 0; c < 2; ++c)
    {
        // The tolerance is relative to the loudest reference sample of this channel.
        double peak = 0.0, worst = 0.0;
        for (int i = 0; i < irLength; ++i)
            peak = std::max (peak, std::abs (expected[(size_t) c][(size_t) i]));
        // Starting 100 samples early catches output before the impulse; running 1000 samples past
        // the IR catches a tail that goes on too long.
        for (int i = -100; i < irLength + 1000; ++i)
        {
            const double dry = i == 0 ? 1.0 : 0.0;
            const double wet = i >= 0 && i < irLength ? expected[(size_t) c][(size_t) i] : 0.0;
            worst = std::max (worst, std::abs (rendered.getSample (c, impulseAt + i) - dry - wet));
        }
        // For example, a reference peak of 0.5 allows at most 5e-5 error in any sample.
        EXPECT_LE (worst, 1e-4 * peak) << "channel " << c << " at " << rate << " Hz, block " << block;
    }

    // Offline renders repeat bit for bit.
    if (block == 32)
    {
        const auto again = scratch["again.wav"];
        ASSERT_EQ (render (options, input, again), 0);
        // Bit-exact: sameSamples fails on any difference at all.
        EXPECT_TRUE (WavFiles::sameSamples (WavFiles::read (again), rendered));
    }
}

// Three rates, each with a small and a large host block.
INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ReverbRender,
                          testing::Values (RenderCase { 44100.0, 32 }, RenderCase { 44100.0, 1024 }, RenderCase { 48000.0, 32 },
                                           RenderCase { 48000.0, 1024 }, RenderCase { 96000.0, 32 }, RenderCase { 96000.0, 1024 }),
                          [] (const testing::TestParamInfo<RenderCase>& caseInfo) {
                              // For example, "at44100HzIn32SampleBlocks"; the rate is truncated to
                              // an integer for the name.
                              return "at" + std::to_string ((int) caseInfo.param.rate) + "HzIn" + std::to_string (caseInfo.param.block)
                                     + "SampleBlocks";
                          });

namespace
{
    struct PatternCase
    {
        const char* name;
        // A comma-separated list of call lengths, handed as is to --block-pattern.
        const char* pattern;
        int numChannels;
    };

    void PrintTo (const PatternCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // Two of the cases use the same pattern, once in stereo and once in mono.
    const PatternCase patternCases[] = {
        { "mixedLengths", "512,300,212,1,511,512", 2 },
        { "mixedLengthsMono", "512,300,212,1,511,512", 1 },
        { "primesAndSingleSamples", "1,2,3,5,7,11,13,17,19,23,29,31,37,41,43,47,53,59,61,67,71,73,79,83,89,97,1,1,4099", 2 },
        // Calls longer than the plug-in's own 8192-sample limit, which it slices.
        { "callsLongerThanThePluginTakes", "12289,8192,1,16384,3", 2 },
    };

    class BlockPatternRender : public testing::TestWithParam<PatternCase>
    {};
}

TEST_P (BlockPatternRender, equalsTheSteadyBlockRender)
{
    const auto& testCase = GetParam();
    const WavFiles::ScratchDirectory scratch;
    constexpr double rate = 48000.0;

    // Sound from the first sample on, so that every call carries signal into the reverb.
    const auto input = scratch["burst.wav"];
    // 0.6 s, which is 28800 samples at 48 kHz.
    ASSERT_TRUE (WavFiles::write (input, WavFiles::noiseBurst (testCase.numChannels, (int) (0.6 * rate)), rate));

    // The same IR and mix for both renders, so the only difference between them is how the input
    // is cut into calls.
    const juce::StringArray knobs { "--ir", "3", "--dry-wet", "0.3" };
    auto steadyOptions = knobs, patternOptions = knobs;
    steadyOptions.addArray ({ "--block", "512" });
    patternOptions.addArray ({ "--block-pattern", testCase.pattern });
    ASSERT_EQ (render (steadyOptions, input, scratch["steady.wav"]), 0);
    ASSERT_EQ (render (patternOptions, input, scratch["pattern.wav"]), 0);

    const auto steady = WavFiles::read (scratch["steady.wav"]);
    const auto patterned = WavFiles::read (scratch["pattern.wav"]);
    ASSERT_EQ (patterned.getNumChannels(), testCase.numChannels);
    // The sample-by-sample comparison below assumes equal lengths.
    ASSERT_EQ (patterned.getNumSamples(), steady.getNumSamples());

    // getMagnitude takes a start sample and a count, and covers all channels.
    const float peak = steady.getMagnitude (0, steady.getNumSamples());
    // Keeps two silent renders from passing trivially.
    ASSERT_GT (peak, 0.1f);
    for (int c = 0; c < testCase.numChannels; ++c)
    {
        float worst = 0.0f;
        // Kept only for the failure message.
        int worstAt = 0;
        for (int i = 0; i < steady.getNumSamples(); ++i)
            if (const float difference = std::abs (patterned.getSample (c, i) - steady.getSample (c, i)); difference > worst)
            {
                worst = difference;
                worstAt = i;
            }
        EXPECT_LE (worst, 1e-5f * peak) << "channel " << c << ", worst at sample " << worstAt;
    }
}

INSTANTIATE_TEST_SUITE_P (Patterns, BlockPatternRender, testing::ValuesIn (patternCases),
                          [] (const testing::TestParamInfo<PatternCase>& caseInfo) { return std::string (caseInfo.param.name); });

namespace
{
    struct OnsetCase
    {
        const char* name;
        double rate;
        // The call lengths for --block-pattern.
        const char* blocks;
    };

    void PrintTo (const OnsetCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    const OnsetCase onsetCases[] = {
        { "at48kHzIn512SampleBlocks", 48000.0, "512" },
        { "at44100HzInSmallOddBlocks", 44100.0, "1,7,64,13,300" },
    };

    class ReverbOnset : public testing::TestWithParam<OnsetCase>
    {};
}

// The reverb used to stay silent until the background thread had prepared its first IR, some
// two thirds of a second into the stream.
TEST_P (ReverbOnset, anImpulseInTheFirstSampleReverberatesAtOnce)
{
    const auto& testCase = GetParam();
    const double rate = testCase.rate;
    const WavFiles::ScratchDirectory scratch;

    const auto catalogue = std::make_unique<IrCatalogue>();
    const auto expected = ReferenceIr::shape (ReferenceIr::prepare ((*catalogue)[0], rate, 2), rate, 2, 1.0f, 0.0f);

    // An impulse at sample 0 in a file one second long.
    const auto input = writeImpulse (scratch["impulse.wav"], rate, 2, 0, (int) rate);
    ASSERT_EQ (render ({ "--dry-wet", "1", "--block-pattern", testCase.blocks }, input, scratch["wet.wav"]), 0);
    const auto rendered = WavFiles::read (scratch["wet.wav"]);

    // Window by window over the first 0.67 s, the wet output holds the reference IR's energy:
    // not a tenth of it (missing reverb), nor twice it.
    const int window = (int) (0.02 * rate);
    // 32160 samples at 48 kHz. That is 33.5 windows, so the loop checks 33 whole windows and skips
    // the half window at the end; 44.1 kHz also gives 33.
    const int checked = (int) (0.67 * rate);
    ASSERT_GE (rendered.getNumSamples(), checked);
    // Every checked sample needs a reference value.
    ASSERT_GE ((int) expected[0].size(), checked);
    for (int c = 0; c < 2; ++c)
    {
        juce::StringArray outOfRange;
        for (int start = 0; start + window <= checked; start += window)
        {
            double renderedEnergy = 0.0, expectedEnergy = 0.0;
            for (int i = start; i < start + window; ++i)
            {
                renderedEnergy += (double) rendered.getSample (c, i) * rendered.getSample (c, i);
                expectedEnergy += expected[(size_t) c][(size_t) i] * expected[(size_t) c][(size_t) i];
            }
            const double ratio = renderedEnergy / expectedEnergy;
            // Written as a negation so that a NaN ratio from zero reference energy is also counted
            // as out of range.
            if (! (ratio >= 0.1 && ratio <= 2.0))
                outOfRange.add (juce::String (start / rate, 2) + " s: " + juce::String (ratio, 3));
        }
        // Every failing window of a channel is listed in one message instead of one failure per
        // window.
        EXPECT_TRUE (outOfRange.isEmpty()) << "channel " << c
                                           << ", windows whose energy ratio to the reference is outside "
                                              "0.1 ... 2: "
                                           << outOfRange.joinIntoString (", ");
    }
}

INSTANTIATE_TEST_SUITE_P (StreamStarts, ReverbOnset, testing::ValuesIn (onsetCases),
                          [] (const testing::TestParamInfo<OnsetCase>& caseInfo) { return std::string (caseInfo.param.name); });
