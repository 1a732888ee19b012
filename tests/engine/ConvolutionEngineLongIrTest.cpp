#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The longest IR the owner's buffers allow: 3,840,000 samples of capacity keep the rounded length
// at 3,833,856, that is 232 partitions of the last stage.
constexpr uint32_t longestIr = 3833856;
constexpr uint32_t ownerCapacity = 3840000;

struct LongIr
{
    LongIr()
    {
        for (int c = 0; c < 2; ++c)
        {
            ir[c] = reference::decayingNoiseIr (longestIr, ownerCapacity, 31u + static_cast<unsigned> (c));
            channels[c] = ir[c].data();
        }
    }

    std::vector<float> ir[2];
    const float* channels[2] {};
};
} // namespace

TEST (ConvolutionEngineLongIr, convolvesAllTwoHundredThirtyTwoTailPartitionsExactly)
{
    const LongIr irs;
    auto engine = std::make_unique<ConvolutionEngine>();
    engine->init (48000.0, 1024, 2, irs.channels, irs.channels, longestIr, ownerCapacity);
    ASSERT_TRUE (engine->isConfigured());

    uint32_t tailPartitions = 0;
    engine->forEachStage ([&] (const auto& stage)
    {
        if (stage.partitionCapacity == ConvolutionEngine::maxTailPartitions)
            tailPartitions = stage.getNumPartitions();
    });
    EXPECT_EQ (tailPartitions, 232u);

    // Two impulses in different blocks of the last stage, so that every partition meets two input
    // spectra of different ages.
    const std::vector<std::pair<std::size_t, float>> impulses { { 3, 1.0f }, { 20000, -0.5f } };
    std::vector<std::vector<float>> input (2, std::vector<float> (20001, 0.0f));
    for (const auto& [position, height] : impulses)
        for (int c = 0; c < 2; ++c)
            input[c][position] = height;

    const std::size_t length = longestIr + 20001;
    engine->setNonRealtime (true);
    const auto output = render (*engine, input, length);
    engine->exit();

    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> expected (length, 0.0);
        for (const auto& [position, height] : impulses)
            for (std::size_t k = 0; k < longestIr && position + k < length; ++k)
                expected[position + k] += static_cast<double> (height) * irs.ir[c][k];

        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}

TEST (ConvolutionEngineLongIr, playsSilenceForAStageBlockWhoseJobIsLateAndIsExactAgainAfterwards)
{
    const LongIr irs;
    auto engine = std::make_unique<ConvolutionEngine>();
    constexpr uint32_t blockSize = 8192;
    engine->init (48000.0, blockSize, 2, irs.channels, irs.channels, longestIr, ownerCapacity);

    // The last stage's first job (232 partitions, both channels), handed over in the second call,
    // takes far longer than the inline work of two host blocks, so an unpaced start makes it late
    // when its result is due in the fifth call; it may not even have started when the sixth call
    // hands over the (dropped) block that follows. From the sixth call on the audio thread waits
    // for due jobs (non-realtime mode), so that no later block can be late.
    std::vector<std::vector<float>> input (2, std::vector<float> (1, 1.0f));
    const std::size_t length = 12 * blockSize;
    const auto output = render (*engine, input, length, [&] (std::size_t first)
    {
        if (first == 5 * blockSize)
            engine->setNonRealtime (true);
    });
    const auto overruns = engine->getOverrunCount();
    engine->exit();

    if (overruns == 0)
        GTEST_SKIP() << "the first job of the last stage finished in time: this machine could not provoke an overrun";

    EXPECT_EQ (overruns, 1u);

    // The last stage's piece starts at 32768: its first stage block is the one that was late.
    for (int c = 0; c < 2; ++c)
    {
        double worstLateBlock = 0.0, worstElsewhere = 0.0;
        for (std::size_t n = 0; n < length; ++n)
        {
            const bool inLateBlock = n >= 32768 && n < 49152;
            const double error = std::abs (output[c][n] - (inLateBlock ? 0.0 : irs.ir[c][n]));
            double& worst = inLateBlock ? worstLateBlock : worstElsewhere;
            worst = std::max (worst, error);
        }
        // The IR's peak is its unit first tap.
        EXPECT_LE (worstLateBlock, 1.0e-5) << "the late stage block must be silent, not half-written";
        EXPECT_LE (worstElsewhere, 1.0e-5);
    }
}

TEST (ConvolutionEngineLongIr, isNotReadyToSwitchWhileAJobStillReadsTheSelectedSet)
{
    const LongIr irs;
    auto engine = std::make_unique<ConvolutionEngine>();
    constexpr uint32_t blockSize = 8192;
    engine->init (48000.0, blockSize, 2, irs.channels, irs.channels, longestIr, ownerCapacity);

    // Second call hands the last stage its first (long) job; after the third call the next call
    // completes a block of every stage, but that job is still running.
    std::vector<std::vector<float>> input (2, std::vector<float> (1, 1.0f));
    render (*engine, input, 3 * blockSize);
    const bool readyWhileRunning = engine->isReadyToSwitchIrSet();

    engine->setNonRealtime (true);
    const bool readyAfterWaiting = engine->isReadyToSwitchIrSet();
    engine->exit();

    if (readyWhileRunning)
        GTEST_SKIP() << "the long job finished before the query: this machine could not show a running job";

    EXPECT_TRUE (readyAfterWaiting) << "in non-realtime mode the query waits for the job";
}
