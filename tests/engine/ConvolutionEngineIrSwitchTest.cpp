#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// IR of 60,000 samples: rounded to 65,536, so the last stage holds two partitions.
constexpr uint32_t irLength = 60000;
constexpr uint32_t lastStageBlock = ConvolutionEngine::tailPartitionSize;

// One IR piece with the input sample from which on it is convolved with the new set.
struct Piece
{
    std::size_t begin, end;  // IR samples [begin, end)
    std::size_t switchSample;
};

// Where every stage switches, for a selectIrSet before the call that starts at sample `at` (a
// ready point). A block job with input block J in partition 0 reads the new set for all its
// partitions, so partition k of a stage of block N takes the new set for input from block J - k.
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
        addStage (blockSize, 0, 2, at / blockSize);  // the replacing stage: this call's block

    for (std::size_t n = 64; n <= lastStageBlock; n *= 2)
    {
        if (n < blockSize)
            continue;

        const std::size_t partitions = n == lastStageBlock ? tailPartitions : 2;
        const std::size_t firstNewJob = n == blockSize ? at / n - 1            // inline: the previous block
                                                       : (at + blockSize) / n - 1;  // threaded: the block this call completes
        addStage (n, 2 * n, partitions, firstNewJob);
    }
    return pieces;
}

class ConvolutionEngineIrSwitch : public testing::TestWithParam<uint32_t>
{
};
} // namespace

TEST_P (ConvolutionEngineIrSwitch, newSetIsHeardFromTheNextBlockOfEveryStage)
{
    const uint32_t blockSize = GetParam();
    const IrSets irs (irLength, 5u);
    auto engine = std::make_unique<ConvolutionEngine>();
    irs.initEngine (*engine, blockSize, 2);
    engine->setNonRealtime (true);

    // Ready points: the next call completes a block of every active stage, the last one included.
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

    bool readyElsewhere = false;
    const auto output = render (*engine, input, length, [&] (std::size_t first)
    {
        const bool ready = engine->isReadyToSwitchIrSet();
        if (first == switchAt)
        {
            EXPECT_TRUE (ready);
            engine->selectIrSet (1);
        }
        else if (first < switchAt && ready && (first + blockSize) % lastStageBlock != 0)
        {
            readyElsewhere = true;
        }
    });
    engine->exit();
    EXPECT_FALSE (readyElsewhere) << "ready while some stage was mid-block";

    const auto pieces = piecesFor (blockSize, switchAt, 2);
    for (int c = 0; c < 2; ++c)
    {
        std::vector<double> expected (length, 0.0);
        for (std::size_t t = 0; t < input[c].size(); ++t)
        {
            if (input[c][t] == 0.0f)
                continue;
            for (const auto& piece : pieces)
            {
                const auto& ir = irs.channels[t >= piece.switchSample ? 1 : 0][c];
                for (std::size_t k = piece.begin; k < piece.end && t + k < length; ++k)
                    expected[t + k] += static_cast<double> (input[c][t]) * ir[k];
            }
        }
        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (HeadKinds, ConvolutionEngineIrSwitch, testing::Values (16u, 64u, 128u, 256u, 1024u, 8192u),
                          [] (const testing::TestParamInfo<uint32_t>& info) { return "B" + std::to_string (info.param); });
