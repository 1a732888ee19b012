#include "EngineHarness.h"

#include <gtest/gtest.h>

// An engine whose output nobody hears for a while may mute its output: its stages keep their
// input history (the threaded ones keep working), so that from the unmute lead on the output is
// the same, bit for bit, as if they had never been muted; from a lead after muting it is silent.
// Each case mutes for an odd stretch of noise and compares against an engine that was never
// muted, at every kind of head and with calls of varying length.
namespace
{
    constexpr uint32_t irLength = 60000;

    struct MuteCase
    {
        uint32_t internalBlock;
        const char* patternName;
        std::vector<uint32_t> calls;
    };
    [[maybe_unused]] void PrintTo (const MuteCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.patternName;
    }

    class ConvolutionEngineMute : public testing::TestWithParam<MuteCase>
    {};
}  // namespace

TEST_P (ConvolutionEngineMute, outputIsExactFromTheUnmuteLeadOn)
{
    const auto& param = GetParam();
    const IrSets irs (irLength, 9u, false);
    auto reference = std::make_unique<ConvolutionEngine>();
    auto muted = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*reference, param.internalBlock, 2));
    ASSERT_TRUE (irs.load (*muted, param.internalBlock, 2));
    reference->setNonRealtime (true);
    muted->setNonRealtime (true);

    const uint32_t lead = muted->getUnmuteLeadSamples();
    ASSERT_GE (lead, param.internalBlock);
    const std::size_t unmuteAt = 3 * ConvolutionEngine::tailPartitionSize + 1237;
    const std::size_t length = unmuteAt + lead + 50000;
    const std::vector<std::vector<float>> input { reference::noise (length, 4u), reference::noise (length, 5u) };

    const auto expected = render (*reference, input, length, param.calls);
    bool isMuted = false;
    std::size_t mutedAt = 0, unmutedAt = 0;  // the calls that change it
    const auto output = render (*muted, input, length, param.calls,
                                [&] (std::size_t first, uint32_t)
                                {
                                    const bool shouldMute = first >= 777 && first < unmuteAt;
                                    if (shouldMute != isMuted)
                                    {
                                        muted->setInlineOutputMuted (isMuted = shouldMute);
                                        (isMuted ? mutedAt : unmutedAt) = first;
                                    }
                                });
    ASSERT_GT (mutedAt, 0u);
    ASSERT_GE (unmutedAt, unmuteAt);

    for (size_t c = 0; c < 2; ++c)
    {
        std::size_t firstMismatch = length, lastMismatch = 0;
        for (std::size_t t = 0; t < length; ++t)
            if (output[c][t] != expected[c][t])
            {
                firstMismatch = std::min (firstMismatch, t);
                lastMismatch = t;
            }
        EXPECT_LT (firstMismatch, unmutedAt) << "channel " << c << ": muting changed nothing";
        std::size_t lastSound = 0;
        for (std::size_t t = mutedAt + lead; t < unmutedAt; ++t)
            if (output[c][t] != 0.0f)
                lastSound = t;
        EXPECT_EQ (lastSound, 0u) << "channel " << c << ": a stage still sounds while muted";
        EXPECT_LT (lastMismatch, unmutedAt + lead) << "channel " << c << ": the output differs after the lead";
    }
}

INSTANTIATE_TEST_SUITE_P (HeadKindsAndPatterns, ConvolutionEngineMute,
                          testing::Values (MuteCase { 16, "steady", {} }, MuteCase { 64, "steady", {} },
                                           MuteCase { 128, "primes", { 127, 1, 61, 128 } }, MuteCase { 256, "steady", {} },
                                           MuteCase { 256, "primes", { 251, 13, 256, 97 } }, MuteCase { 1024, "steady", {} },
                                           MuteCase { 1024, "primes", { 1021, 3, 509 } }),
                          [] (const testing::TestParamInfo<MuteCase>& caseInfo)
                          { return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.patternName; });
