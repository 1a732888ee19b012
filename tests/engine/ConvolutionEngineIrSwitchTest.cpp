#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // IR of 60,000 samples: the last stage holds two partitions.
    constexpr uint32_t irLength = 60000;
    constexpr uint32_t lastStageBlock = ConvolutionEngine::tailPartitionSize;

    // One IR piece with the input sample from which on it is convolved with the new set.
    struct Piece
    {
        std::size_t begin, end;  // IR samples [begin, end)
        std::size_t switchSample;
    };

    // Where every stage switches, for a switch at the start of the internal block at sample `at`
    // (which ends a block of every stage). A block job with input block J in partition 0 reads the new
    // set for all its partitions, so partition k of a stage of block N takes the new set for input
    // from block J - k.
    std::vector<Piece> piecesFor (uint32_t blockSize, std::size_t at, uint32_t tailPartitions)
    {
        std::vector<Piece> pieces;

        const auto addStage = [&] (std::size_t n, std::size_t pieceStart, std::size_t partitions, std::size_t firstNewJob)
        {
            for (std::size_t k = 0; k < partitions; ++k)
                pieces.push_back ({ pieceStart + k * n, pieceStart + (k + 1) * n, (firstNewJob - k) * n });
        };

        if (blockSize <= 128)
            pieces.push_back ({ 0, 2 * std::max<std::size_t> (blockSize, 64), at });  // the direct stage
        else
            addStage (blockSize, 0, 2, at / blockSize);  // the head stage: the block starting at `at`

        for (std::size_t n = std::max<std::size_t> (64, blockSize); n <= lastStageBlock; n *= 2)
        {
            const std::size_t partitions = n == lastStageBlock ? tailPartitions : 2;
            const bool inlineStage = n <= ConvolutionEngineFftStage::longestInlineBlock;
            const std::size_t blocksDone = (at + blockSize) / n;           // stage blocks complete after the switching block
            const std::size_t firstNewJob = inlineStage ? blocksDone - 2   // inline: the block before the one ending there
                                                        : blocksDone - 1;  // threaded: the block ending there
            addStage (n, 2 * n, partitions, firstNewJob);
        }
        return pieces;
    }

    struct SwitchCase
    {
        uint32_t internalBlock;
        const char* patternName;
        std::vector<uint32_t> calls;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const SwitchCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.patternName;
    }

    class ConvolutionEngineIrSwitch : public testing::TestWithParam<SwitchCase>
    {};
}  // namespace

TEST_P (ConvolutionEngineIrSwitch, newSetIsHeardFromTheNextBlockOfEveryStage)
{
    const auto& param = GetParam();
    const uint32_t blockSize = param.internalBlock;
    const IrSets irs (irLength, 5u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, blockSize, 2));
    engine->setNonRealtime (true);

    // Requested off every grid; the switch point is the next internal block that ends a block of
    // every stage, the last one included.
    const std::size_t requestAt = lastStageBlock + 777;
    const std::size_t switchAt = 2 * lastStageBlock - blockSize;
    const std::size_t length = switchAt + 70000;

    // Impulses of varied height every 61 samples: each stage's blocks before and after its switch
    // point carry input.
    std::vector<std::vector<float>> input (2, std::vector<float> (switchAt + 4 * lastStageBlock, 0.0f));
    const auto heights = reference::noise (input[0].size(), 3u);
    for (std::size_t t = 0; t < input[0].size(); t += 61)
    {
        input[0][t] = heights[t];
        input[1][t] = -heights[t] * 0.5f;
    }

    bool requested = false;
    const auto output = render (*engine, input, length, param.calls,
                                [&] (std::size_t first, uint32_t count)
                                {
                                    // The set reported is the set of the samples already processed.
                                    EXPECT_EQ (engine->getSelectedIrSet(), first > switchAt ? 1 : 0) << "before the call at " << first;
                                    if (! requested && first + count > requestAt)
                                    {
                                        engine->requestIrSet (1);
                                        requested = true;
                                    }
                                });
    const std::size_t settled = switchAt + engine->getIrSetSettleSamples();
    engine->release();

    // From the switch's internal block plus the settle time on, the output is the new set's alone;
    // shortly before, the old set is still heard.
    ASSERT_LT (settled, length);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto newSetOnly = reference::convolve (input[c], irs.channels[1][c].data(), irLength, length);
        double peak = 0.0, after = 0.0, justBefore = 0.0;
        for (std::size_t t = 0; t < length; ++t)
        {
            peak = std::max (peak, std::abs (newSetOnly[t]));
            const double difference = std::abs (output[c][t] - newSetOnly[t]);
            if (t >= settled)
                after = std::max (after, difference);
            else if (t + 256 >= settled)
                justBefore = std::max (justBefore, difference);
        }
        EXPECT_LE (after / peak, 1.0e-5) << "channel " << c << ": the old set is heard after the settle time";
        EXPECT_GT (justBefore / peak, 1.0e-4) << "channel " << c << ": the settle time is longer than it needs to be";
    }

    const auto pieces = piecesFor (blockSize, switchAt, 2);
    for (size_t c = 0; c < 2; ++c)
    {
        std::vector<double> expected (length, 0.0);
        for (std::size_t t = 0; t < input[c].size(); ++t)
        {
            if (input[c][t] == 0.0f)
                continue;
            for (const auto& piece : pieces)
            {
                const auto& ir = irs.channels[t >= piece.switchSample ? 1 : 0][c];
                for (std::size_t k = piece.begin; k < std::min<std::size_t> (piece.end, irLength) && t + k < length; ++k)
                    expected[t + k] += static_cast<double> (input[c][t]) * ir[k];
            }
        }
        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (HeadKindsAndPatterns, ConvolutionEngineIrSwitch,
                          testing::Values (SwitchCase { 16, "steady", {} }, SwitchCase { 64, "steady", {} },
                                           SwitchCase { 128, "steady", {} }, SwitchCase { 256, "steady", {} },
                                           SwitchCase { 1024, "steady", {} }, SwitchCase { 8192, "steady", {} },
                                           SwitchCase { 16, "hostMix", { 512, 300, 212, 1, 511, 512 } },
                                           SwitchCase { 256, "hostMix", { 512, 300, 212, 1, 511, 512 } },
                                           SwitchCase { 1024, "primes", { 7, 13, 31, 127, 257, 509, 2 } }),
                          [] (const testing::TestParamInfo<SwitchCase>& caseInfo)
                          { return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.patternName; });
