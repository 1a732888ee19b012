#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace
{
    size_t threadCount()
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
            ++count;
        return count;
    }
}

TEST (ReverbChanges, firstAcceptedBlockReconfiguresAndARepeatDoesNot)
{
    ReverbRig rig;
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 0u);
    rig.run (true, 48000.0, 128);
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 1u);
    rig.run (true, 48000.0, 128);
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 1u);
}

TEST (ReverbChanges, decayColorAndDryWetNeverReconfigure)
{
    ReverbRig rig;
    rig.run (true, 48000.0, 128);
    for (int block = 0; block < 20; ++block)
        rig.run (true, 48000.0, 128, block * 0.05f, -1.0f + block * 0.1f, 1.0f - block * 0.1f);
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 1u);
}

struct StreamChange
{
    const char* name;
    bool stereo;
    double rate;
    int blockSize;
    int irIndex;
};

class ReverbReconfiguresOn : public testing::TestWithParam<StreamChange> {};

TEST_P (ReverbReconfiguresOn, aChangeOfIrRateBlockSizeOrChannels)
{
    ReverbRig rig;
    rig.run (true, 48000.0, 128, 1.0f, 0.0f, 0.0f, 0);
    const auto& change = GetParam();
    rig.run (change.stereo, change.rate, change.blockSize, 1.0f, 0.0f, 0.0f, change.irIndex);
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 2u);
    EXPECT_EQ (rig.reverb->getIrIndex(), change.irIndex);
}

INSTANTIATE_TEST_SUITE_P (
    Changes, ReverbReconfiguresOn,
    testing::Values (StreamChange { "irIndex", true, 48000.0, 128, 3 }, StreamChange { "sampleRate", true, 44100.0, 128, 0 },
                     StreamChange { "blockSize", true, 48000.0, 256, 0 }, StreamChange { "channels", false, 48000.0, 128, 0 }),
    [] (const testing::TestParamInfo<StreamChange>& info) { return std::string (info.param.name); });

TEST (ReverbChanges, unsupportedBlocksPassThroughAndLeaveNoTrace)
{
    // Two rigs see the same accepted blocks; one also gets refused blocks in between.
    ReverbRig plain, interrupted;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);

    struct Refused { int n; double rate; };
    const Refused refused[] = { { 15, 48000.0 }, { 1000, 48000.0 }, { 8193, 48000.0 }, { 16, 400000.0 }, { 0, 48000.0 } };

    for (int block = 0; block < 60; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                plain.in[c][(size_t) i] = interrupted.in[c][(size_t) i] = uniform (random);

        if (block % 10 == 5)
        {
            const auto& r = refused[(block / 10) % 5];
            const auto saved = interrupted.in[0];
            std::vector<float> big[2] = { std::vector<float> (9000, 0.25f), std::vector<float> (9000, -0.25f) };
            std::vector<float> bigOut[2] = { std::vector<float> (9000), std::vector<float> (9000) };
            const float* input[2] = { big[0].data(), big[1].data() };
            float* output[2] = { bigOut[0].data(), bigOut[1].data() };
            interrupted.reverb->process (input, output, true, r.rate, r.n, 0.3f, 0.7f, -0.2f, 4);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < r.n; ++i)
                    ASSERT_EQ (bigOut[c][(size_t) i], big[c][(size_t) i]);
        }

        plain.run (true, 48000.0, 256);
        interrupted.run (true, 48000.0, 256);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (plain.out[c][(size_t) i], interrupted.out[c][(size_t) i]) << "block " << block;
    }
    EXPECT_EQ (interrupted.reverb->getReconfigureCount(), 1u);
}

TEST (ReverbChanges, acceptsTheSmallestAndLargestBlocksAt44100)
{
    EXPECT_TRUE (ConvolutionReverb::isAccepted (44100.0, 16));
    EXPECT_TRUE (ConvolutionReverb::isAccepted (44100.0, 8192));
    EXPECT_TRUE (ConvolutionReverb::isAccepted (384000.0, 512));
    EXPECT_FALSE (ConvolutionReverb::isAccepted (384000.5, 512));
    EXPECT_FALSE (ConvolutionReverb::isAccepted (48000.0, 48));
}

TEST (ReverbChanges, theFirstAcceptedBlockAfterExitBringsEngineAndUpdaterBack)
{
    ReverbRig rig;
    rig.fill (0.0f);
    rig.run (true, 48000.0, 256);
    rig.reverb->exit();
    rig.reverb->init();
    rig.run (true, 48000.0, 256);
    EXPECT_EQ (rig.reverb->getReconfigureCount(), 2u);
}

TEST (ReverbChanges, anOutOfRangeIrIndexSelectsTheNearestEntry)
{
    ReverbRig rig;
    rig.run (true, 48000.0, 256, 1.0f, 0.0f, 0.0f, 9);
    EXPECT_EQ (rig.reverb->getIrIndex(), 5);
    rig.run (true, 48000.0, 256, 1.0f, 0.0f, 0.0f, -3);
    EXPECT_EQ (rig.reverb->getIrIndex(), 0);
}

TEST (ReverbChanges, destroyingWithoutExitStopsEveryThread)
{
    // A host may delete an instance that it never released; nothing may keep running. One
    // round first, so that threads a sanitizer runtime starts on demand exist before counting.
    const auto runOnce = []
    {
        ReverbRig rig (false);
        rig.run (true, 48000.0, 32);
        rig.run (true, 48000.0, 32);
        return threadCount();
    };
    runOnce();
    const auto before = threadCount();
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_GE (runOnce(), before + 10); // nine engine stages and the updater
        EXPECT_EQ (threadCount(), before);
    }
}
