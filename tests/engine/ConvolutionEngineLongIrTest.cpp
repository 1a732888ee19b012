/*
 * Checks that an engine prepared for the longest IR convolves exactly through every partition of
 * its last stage. Two decaying-noise IRs are laid out in buffers of the size the engine asks for
 * and passed to prepareIrSet. The engine then takes them with setIr and must report 232 partitions
 * at the tail partition size. The test renders two impulses offline and compares each channel with
 * a direct double-precision convolution, within a relative error of 1e-5.
 */
#include "EngineHarness.h"
#include "EngineTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // An IR of 3,833,856 samples: 232 partitions of the last stage after its start at 32,768.
    constexpr uint32_t longestIr = 3833856;

    // Each channel gets its own seed (31 and 32), so the two channels differ.
    struct LongIr
    {
        LongIr()
        {
            for (int c = 0; c < 2; ++c)
                ir[c] = reference::decayingNoiseIr (longestIr, longestIr, 31u + static_cast<unsigned> (c));
        }

        std::vector<float> ir[2];
    };
}  // namespace

TEST (ConvolutionEngineLongIr, convolvesAllTwoHundredThirtyTwoTailPartitionsExactly)
{
    const LongIr irs;
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (engine->prepare (1024, 2, longestIr));
    std::vector<float> laidOut[2];
    float* channels[2] {};
    for (int c = 0; c < 2; ++c)
    {
        // The buffer is zero-filled past the IR's samples, and prepareIrSet then rewrites it
        // through channels.
        laidOut[c].assign (engine->getIrSetBufferLength (longestIr), 0.0f);
        std::copy (irs.ir[c].begin(), irs.ir[c].end(), laidOut[c].begin());
        channels[c] = laidOut[c].data();
    }
    ASSERT_TRUE (engine->prepareIrSet (channels, longestIr));
    const float* set[2] { channels[0], channels[1] };
    ASSERT_TRUE (engine->setIr (set, set, longestIr));

    const auto* lastStage = ConvolutionEngineTestAccess::findStage (*engine, ConvolutionEngine::tailPartitionSize);
    ASSERT_NE (lastStage, nullptr);
    EXPECT_EQ (lastStage->getNumPartitions(), 232u);

    // Two impulses in different blocks of the last stage, so that every partition meets two input
    // spectra of different ages.
    const std::vector<std::pair<std::size_t, float>> impulses { { 3, 1.0f }, { 20000, -0.5f } };
    std::vector<std::vector<float>> input (2, std::vector<float> (20001, 0.0f));
    for (const auto& [position, height] : impulses)
        for (size_t c = 0; c < 2; ++c)
            input[c][position] = height;

    // The later impulse at 20000 needs 20000 + 3,833,856 samples to finish its tail, and this
    // length covers them.
    const std::size_t length = longestIr + 20001;
    engine->setNonRealtime (true);
    const auto output = render (*engine, input, length);
    engine->release();

    for (size_t c = 0; c < 2; ++c)
    {
        std::vector<double> expected (length, 0.0);
        for (const auto& [position, height] : impulses)
            for (std::size_t k = 0; k < longestIr && position + k < length; ++k)
                expected[position + k] += static_cast<double> (height) * irs.ir[c][k];

        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}
