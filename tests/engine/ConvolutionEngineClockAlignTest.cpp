#include "EngineHarness.h"

#include <gtest/gtest.h>

namespace
{
    // Two tail partitions: every stage, the last one included, is active.
    constexpr uint32_t irLength = 60000;
    constexpr uint32_t lastStageBlock = ConvolutionEngine::tailPartitionSize;

    struct AlignCase
    {
        uint32_t internalBlock;
        uint64_t position;  // where the clock is started
    };
    [[maybe_unused]] void PrintTo (const AlignCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", at " << c.position;
    }

    class ConvolutionEngineClockAlign : public testing::TestWithParam<AlignCase>
    {};
}  // namespace

// A started clock moves where the stages complete their blocks, not what the engine outputs: the
// output still matches the reference, and a requested set switch lands on the first internal block
// that completes a block of every stage as counted from the started clock.
TEST_P (ConvolutionEngineClockAlign, shiftsTheStageBlocksButNotTheOutput)
{
    const auto& param = GetParam();
    const uint32_t blockSize = param.internalBlock;
    const IrSets irs (irLength, 11u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, blockSize, 2));
    engine->setNonRealtime (true);

    engine->alignClock (param.position);
    const uint64_t start = param.position - param.position % blockSize;
    EXPECT_EQ (engine->getClockPosition(), start);

    // Requested from the first call on, the switch comes at the start of the first internal block
    // whose end is a multiple of the last stage's block on the started clock.
    const uint64_t toBoundary = lastStageBlock - start % lastStageBlock;
    const std::size_t switchAt = static_cast<std::size_t> (toBoundary - blockSize);
    ASSERT_GT (switchAt, 0u) << "pick a start whose first switch point lies after the first block";
    engine->requestIrSet (1);

    const std::size_t length = switchAt + lastStageBlock;
    const std::vector<std::vector<float>> input { reference::noise (length, 3u), reference::noise (length, 4u) };
    std::vector<int> setBeforeCall (length + 1, -1);
    const auto output =
        render (*engine, input, length, {}, [&] (std::size_t first, uint32_t) { setBeforeCall[first] = engine->getSelectedIrSet(); });
    EXPECT_EQ (engine->getClockPosition(), start + length);
    EXPECT_EQ (setBeforeCall[switchAt], 0);
    EXPECT_EQ (setBeforeCall[switchAt + blockSize], 1);

    // Until the switch only set 0 plays, exactly as from a clock started at zero.
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto expected = reference::convolve (input[c], irs.set0[c], irLength, switchAt);
        EXPECT_LT (reference::relativeError (output[c], expected, switchAt), 1.0e-5) << "channel " << c;
    }

    // Without a switch, the whole IR (every stage's piece) is convolved exactly.
    auto steady = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*steady, blockSize, 2));
    steady->setNonRealtime (true);
    steady->alignClock (param.position);
    const std::size_t longLength = irLength + lastStageBlock;
    const std::vector<std::vector<float>> longInput { reference::noise (longLength, 5u), reference::noise (longLength, 6u) };
    const auto longOutput = render (*steady, longInput, longLength);
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto expected = reference::convolve (longInput[c], irs.set0[c], irLength, longLength);
        EXPECT_LT (reference::relativeError (longOutput[c], expected, longLength), 1.0e-5) << "channel " << c;
    }
}

// Once the stages have run, a started clock would leave their collected blocks misplaced: the
// engine ignores it.
TEST (ConvolutionEngineClockAlignAfterProcessing, isIgnored)
{
    const IrSets irs (irLength, 12u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, 256, 1));
    const std::vector<std::vector<float>> input { reference::noise (1000, 5u) };
    render (*engine, input, 1000);
    engine->alignClock (4096);
    EXPECT_EQ (engine->getClockPosition(), 1000u);

    engine->reset();
    engine->alignClock (4096 + 100);
    EXPECT_EQ (engine->getClockPosition(), 4096u);
}

INSTANTIATE_TEST_SUITE_P (Blocks, ConvolutionEngineClockAlign,
                          testing::Values (AlignCase { 16, 5000 }, AlignCase { 64, 777 }, AlignCase { 256, 12345 },
                                           AlignCase { 1024, 16384 + 1024 }, AlignCase { 4096, 4096 }),
                          [] (const testing::TestParamInfo<AlignCase>& caseInfo) {
                              return "B" + std::to_string (caseInfo.param.internalBlock) + "_at" + std::to_string (caseInfo.param.position);
                          });
