/*
 * Checks that the convolution engine's output does not depend on how the host splits the stream
 * into calls, that non-finite input is treated as exact silence, and that IRs of many lengths are
 * convolved to within 1e-5 of peak. Each test loads IrSets into a ConvolutionEngine, switches it
 * to non-realtime, and drives it through render with a list of call lengths. steadyOutput renders
 * once per internal block and channel count, caches the result in a static map, and serves as the
 * reference for every pattern of that pair. ConvolutionEngineTestAccess::reset between two renders
 * lets one engine be compared against itself.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

// Host calls of any length against steady internal blocks: the output must not depend on how the
// host cuts the stream (within 1e-5 of peak), and offline renders of one pattern repeat exactly.
namespace
{
    constexpr double tolerance = 1.0e-5;
    // Reaches into the last stage ([32768, 40000)), so that every kind of stage takes part.
    constexpr uint32_t irLength = 40000;
    constexpr std::size_t inputLength = 20000;
    // 60000 samples: the 20000 input samples plus the IR's full 40000-sample tail.
    constexpr std::size_t outputLength = inputLength + irLength;

    // Call-length lists passed to render. changingEveryCall includes a zero-length call, and
    // longerThanInternalBlocks uses calls longer than most internal block sizes.
    const BlockPattern oneSample { "oneSample", { 1 } };
    const BlockPattern primes { "primes", { 7, 13, 31, 127, 257, 509, 2 } };
    const BlockPattern hostMix { "hostMix", { 512, 300, 212, 1, 511, 512 } };
    const BlockPattern changing { "changingEveryCall", { 100, 3, 900, 64, 0, 33, 1024, 255, 17, 4000 } };
    const BlockPattern longCalls { "longerThanInternalBlocks", { 20000, 3001 } };

    struct PatternCase
    {
        uint32_t internalBlock;
        const BlockPattern* pattern;
        int channels;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const PatternCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.pattern->name << ", " << c.channels << " channel(s)";
    }

    // One noise signal per channel, seeded 40 + channel, so the channels differ but every call
    // regenerates the same samples.
    std::vector<std::vector<float>> noiseInput (int channels)
    {
        std::vector<std::vector<float>> input;
        for (size_t c = 0; c < static_cast<size_t> (channels); ++c)
            input.push_back (reference::noise (inputLength, 40u + static_cast<unsigned> (c)));
        return input;
    }

    // Built on the first call with seed 21; every later case reuses the same sets.
    const IrSets& sharedIr()
    {
        static const IrSets irs (irLength, 21u);
        return irs;
    }

    // Steady renders per internal block and channel count, shared by the patterns.
    const std::vector<std::vector<float>>& steadyOutput (uint32_t internalBlock, int channels)
    {
        // Keyed by (internal block, channels). An empty slot means not yet rendered, so each pair
        // is rendered once and reused by every pattern that shares it. std::map keeps the returned
        // reference valid as more entries are added.
        static std::map<std::pair<uint32_t, int>, std::vector<std::vector<float>>> outputs;
        auto& slot = outputs[{ internalBlock, channels }];
        if (slot.empty())
        {
            auto engine = std::make_unique<ConvolutionEngine>();
            // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
            // that return void.
            EXPECT_TRUE (sharedIr().load (*engine, internalBlock, static_cast<uint8_t> (channels)));
            engine->setNonRealtime (true);
            // No call lengths are passed; this is the steady render the patterns are measured
            // against.
            slot = render (*engine, noiseInput (channels), outputLength);
        }
        return slot;
    }

    class ConvolutionEngineBlockPattern : public testing::TestWithParam<PatternCase>
    {};
}  // namespace

TEST_P (ConvolutionEngineBlockPattern, matchesSteadyInternalBlocksAndRepeatsExactlyOffline)
{
    const auto& param = GetParam();
    const auto& steady = steadyOutput (param.internalBlock, param.channels);

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (sharedIr().load (*engine, param.internalBlock, static_cast<uint8_t> (param.channels)));
    engine->setNonRealtime (true);

    const auto input = noiseInput (param.channels);
    // The same input and pattern are rendered twice, with a reset in between. The two results must
    // be identical bit for bit, so reset must leave no state from the first render.
    const auto first = render (*engine, input, outputLength, param.pattern->lengths);
    ConvolutionEngineTestAccess::reset (*engine);
    const auto second = render (*engine, input, outputLength, param.pattern->lengths);

    for (size_t c = 0; c < static_cast<size_t> (param.channels); ++c)
    {
        // The steady comparison allows 1e-5 relative difference, while the repeat comparison is
        // exact vector equality.
        EXPECT_LE (relativeDifference (first[c], steady[c]), tolerance) << "channel " << c;
        EXPECT_EQ (first[c], second[c]) << "channel " << c << ": two offline renders differ";
    }
}

INSTANTIATE_TEST_SUITE_P (Patterns, ConvolutionEngineBlockPattern,
                          testing::Values (PatternCase { 16, &oneSample, 2 }, PatternCase { 16, &primes, 1 },
                                           PatternCase { 16, &hostMix, 2 }, PatternCase { 64, &changing, 2 },
                                           PatternCase { 128, &hostMix, 1 }, PatternCase { 256, &oneSample, 1 },
                                           PatternCase { 256, &primes, 2 }, PatternCase { 256, &hostMix, 2 },
                                           PatternCase { 256, &changing, 1 }, PatternCase { 1024, &hostMix, 2 },
                                           PatternCase { 1024, &changing, 2 }, PatternCase { 4096, &longCalls, 2 },
                                           PatternCase { 8192, &primes, 1 }, PatternCase { 8192, &hostMix, 2 }),
                          [] (const testing::TestParamInfo<PatternCase>& caseInfo)
                          {
                              // Names look like B256_primes_stereo; any channel count other than 1
                              // is named stereo.
                              return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.pattern->name
                                     + (caseInfo.param.channels == 1 ? "_mono" : "_stereo");
                          });

namespace
{
    class ConvolutionEngineNonFinite : public testing::TestWithParam<uint32_t>
    {};
}  // namespace

// One NaN must not poison the histories: non-finite samples count as silence, exactly.
TEST_P (ConvolutionEngineNonFinite, treatsNonFiniteInputAsSilence)
{
    const uint32_t internalBlock = GetParam();
    const auto clean = noiseInput (2);
    // dirty receives the non-finite values and zeroed receives 0 at the same positions, in both
    // channels; the engine must render the two identically.
    auto dirty = clean;
    auto zeroed = clean;

    constexpr float inf = std::numeric_limits<float>::infinity();
    // Puts a quiet NaN at the very first sample, +inf at 333, and -inf next to a signaling NaN at
    // 5000 and 5001.
    const std::vector<std::pair<std::size_t, float>> bad {
        { 0, std::numeric_limits<float>::quiet_NaN() }, { 333, inf }, { 5000, -inf }, { 5001, std::numeric_limits<float>::signaling_NaN() }
    };
    for (const auto& [position, value] : bad)
        for (size_t c = 0; c < 2; ++c)
        {
            dirty[c][position] = value;
            zeroed[c][position] = 0.0f;
        }

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (sharedIr().load (*engine, internalBlock, 2));
    engine->setNonRealtime (true);
    // Renders the dirty input with the hostMix call lengths, resets, then renders the zeroed input
    // through the same engine with the same lengths.
    const auto fromDirty = render (*engine, dirty, outputLength, hostMix.lengths);
    ConvolutionEngineTestAccess::reset (*engine);
    const auto fromZeroed = render (*engine, zeroed, outputLength, hostMix.lengths);

    for (size_t c = 0; c < 2; ++c)
    {
        for (float sample : fromDirty[c])
            ASSERT_TRUE (std::isfinite (sample)) << "channel " << c;
        EXPECT_EQ (fromDirty[c], fromZeroed[c]) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Heads, ConvolutionEngineNonFinite, testing::Values (16u, 256u),
                          [] (const testing::TestParamInfo<uint32_t>& caseInfo) { return "B" + std::to_string (caseInfo.param); });

namespace
{
    struct ShortIrCase
    {
        uint32_t internalBlock;
        uint32_t irLength;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const ShortIrCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", IR of " << c.irLength << " samples";
    }

    class ConvolutionEngineShortIr : public testing::TestWithParam<ShortIrCase>
    {};
}  // namespace

// IRs that end inside the direct stage, the head or a partition: the engine reads only the IR's
// own samples (the buffers here hold nothing more) and convolves every one of them.
TEST_P (ConvolutionEngineShortIr, convolvesIrsEndingAnywhereExactly)
{
    const auto& param = GetParam();
    // A local IrSets of exactly irLength samples, seed 12, built per case because each case has
    // its own length.
    const IrSets irs (param.irLength, 12u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, param.internalBlock, 2));
    engine->setNonRealtime (true);

    const auto input = noiseInput (2);
    // Full linear-convolution length, input plus IR, so the whole tail is compared.
    const std::size_t length = input[0].size() + param.irLength;
    const auto output = render (*engine, input, length, hostMix.lengths);
    engine->release();

    for (size_t c = 0; c < 2; ++c)
    {
        // channels[0][c] is set 0's IR for channel c, compared over the full length.
        const auto expected = reference::convolve (input[c], irs.channels[0][c].data(), param.irLength, length);
        EXPECT_LE (reference::relativeError (output[c], expected, length), tolerance) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Lengths, ConvolutionEngineShortIr,
                          testing::Values (ShortIrCase { 16, 1 }, ShortIrCase { 16, 100 }, ShortIrCase { 128, 200 },
                                           ShortIrCase { 16, 1000 }, ShortIrCase { 256, 1 }, ShortIrCase { 256, 300 },
                                           ShortIrCase { 256, 513 }, ShortIrCase { 1024, 5000 }, ShortIrCase { 8192, 16385 },
                                           ShortIrCase { 256, 32769 }),
                          [] (const testing::TestParamInfo<ShortIrCase>& caseInfo) {
                              // Names look like B256_ir32769.
                              return "B" + std::to_string (caseInfo.param.internalBlock) + "_ir" + std::to_string (caseInfo.param.irLength);
                          });
