#include "EngineHarness.h"
#include "EngineTestAccess.h"

#include <gtest/gtest.h>

// Silence: once the input has been silent for longer than the stages hold, the engine skips its
// work, and at the first sound it goes on exactly as an engine that never skipped.
namespace
{
    using Access = ConvolutionEngineTestAccess;
    constexpr uint32_t irLength = 20000;  // stages up to 8192, so that the silences stay short

    struct SilenceCase
    {
        uint32_t internalBlock;
        const char* patternName;
        std::vector<uint32_t> calls;
    };
    [[maybe_unused]] void PrintTo (const SilenceCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.patternName;
    }

    class ConvolutionEngineSilence : public testing::TestWithParam<SilenceCase>
    {};
}  // namespace

// Bursts of noise (a NaN in one: silence after the cleanup too) between silences shorter than
// the span, just longer, and much longer, ending at odd samples (inside internal and stage
// blocks). Offline and in real time, against an offline engine that never skips.
TEST_P (ConvolutionEngineSilence, resumesExactlyAsAnEngineThatNeverSkipped)
{
    const auto& param = GetParam();
    const IrSets irs (irLength, 12u);

    const auto prepared = [&] (bool offline, bool skipping)
    {
        auto engine = std::make_unique<ConvolutionEngine>();
        EXPECT_TRUE (irs.load (*engine, param.internalBlock, 2));
        engine->setNonRealtime (offline);
        if (! skipping)
            Access::disableSilenceSkipping (*engine);
        return engine;
    };
    const uint32_t span = Access::silenceSpan (*prepared (true, true));

    // Burst lengths and the silences after them.
    const std::vector<std::pair<std::size_t, std::size_t>> pieces {
        { 3000, 10001 }, { 5000, span + 1 }, { 4000, span + 3 * 8192 + 4321 }, { 2000, 2 * span + 777 }, { 1500, 0 }
    };
    std::size_t length = 0;
    for (const auto& [burst, gap] : pieces)
        length += burst + gap;
    length += irLength;
    std::vector<std::vector<float>> input (2, std::vector<float> (length, 0.0f));
    const auto noise = reference::noise (length, 5u);
    std::size_t position = 0;
    for (const auto& [burst, gap] : pieces)
    {
        for (std::size_t i = position; i < position + burst; ++i)
        {
            input[0][i] = noise[i];
            input[1][i] = -0.5f * noise[i];
        }
        position += burst + gap;
    }
    input[1][position - 700] = std::numeric_limits<float>::quiet_NaN();

    auto reference = prepared (true, false);
    const auto expected = render (*reference, input, length, param.calls);
    EXPECT_EQ (Access::skippedSamples (*reference), 0u);

    for (const bool offline : { true, false })
    {
        auto engine = prepared (offline, true);
        // In real time the workers finish between calls, as on a fast enough machine.
        const auto output = render (*engine, input, length, param.calls,
                                    [&] (std::size_t, uint32_t)
                                    {
                                        if (! offline)
                                            Access::waitUntilIdle (*engine);
                                    });
        EXPECT_GT (Access::skippedSamples (*engine), static_cast<uint64_t> (span)) << (offline ? "offline" : "real time");
        for (std::size_t c = 0; c < 2; ++c)
            EXPECT_LE (relativeDifference (output[c], expected[c]), 1.0e-6) << (offline ? "offline" : "real time") << ", channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (HeadKindsAndPatterns, ConvolutionEngineSilence,
                          testing::Values (SilenceCase { 64, "hostMix", { 512, 300, 212, 1, 511, 512 } },
                                           SilenceCase { 1024, "primes", { 7, 13, 31, 127, 257, 509, 2 } }),
                          [] (const testing::TestParamInfo<SilenceCase>& caseInfo)
                          { return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.patternName; });
