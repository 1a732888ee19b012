#include "ReverbTestSupport.h"

#include "RandomCallLengths.h"

#include <gtest/gtest.h>

#include <random>

// Any pattern of block lengths (within the prepared maximum) must give the output of steady
// blocks, within 1e-5 of its peak: the gain ramp, the engine and the hand-overs may not depend on
// where the blocks split the stream.
namespace
{
    struct PatternCase
    {
        const char* name;
        int maxBlock;
        std::vector<int> pattern;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const PatternCase& c, std::ostream* os)
    {
        *os << c.name;
    }

}

class ReverbBlockPattern : public testing::TestWithParam<PatternCase>
{};

TEST_P (ReverbBlockPattern, matchesSteadyBlocksInMonoAndStereo)
{
    const auto& row = GetParam();
    // Long enough for the longest partitions of the IR to contribute.
    const auto input = stereoNoise (48000 + 24000, 11);
    const ConvolutionReverb::Settings settings { 0.8f, -0.2f, 0.3f, 1 };

    for (int channels : { 1, 2 })
    {
        ReverbRig steady (true, 48000.0, row.maxBlock, channels, settings);
        ReverbRig varied (true, 48000.0, row.maxBlock, channels, settings);
        const auto expected = renderPattern (*steady.reverb, input, { row.maxBlock }, settings);
        const auto actual = renderPattern (*varied.reverb, input, row.pattern, settings);
        const float tolerance = 1e-5f * peakOf (expected);
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < input[0].size(); ++i)
                ASSERT_NEAR (actual[(size_t) c][i], expected[(size_t) c][i], tolerance)
                    << channels << " channels, channel " << c << ", sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (Patterns, ReverbBlockPattern,
                          testing::Values (PatternCase { "singleSamples", 64, { 1 } },
                                           PatternCase { "primes", 512, { 2, 3, 5, 7, 11, 13, 127, 251, 509 } },
                                           PatternCase { "hostJitter", 512, { 512, 300, 212, 1, 511, 512 } },
                                           PatternCase { "randomUpTo4096", 4096, randomCallLengths (4096, 5, 997) },
                                           PatternCase { "randomUpTo100", 100, randomCallLengths (100, 6, 997) },
                                           PatternCase { "zeroLengthBlocksBetween", 256, { 256, 0, 128, 0, 0, 128 } }),
                          [] (const testing::TestParamInfo<PatternCase>& caseInfo) { return std::string (caseInfo.param.name); });
