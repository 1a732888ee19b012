#include "AllocationCounter.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
std::vector<std::vector<float>> noiseInput (std::size_t length)
{
    return { reference::noise (length, 1u), reference::noise (length, 2u) };
}

struct GuardCase
{
    const char* name;
    uint32_t blockSize;
    uint8_t channels;
    uint32_t irLength;
    uint32_t irCapacity;
    bool accepted;
};

class ConvolutionEngineGuard : public testing::TestWithParam<GuardCase>
{
};
} // namespace

TEST_P (ConvolutionEngineGuard, acceptsOnlyConfigurationsItCanConvolve)
{
    const auto& param = GetParam();
    std::vector<float> buffer (16, 0.0f);  // init only stores the pointers
    const float* channels[2] { buffer.data(), buffer.data() };

    auto engine = std::make_unique<ConvolutionEngine>();
    engine->init (48000.0, param.blockSize, param.channels, channels, channels, param.irLength, param.irCapacity);
    EXPECT_EQ (engine->isConfigured(), param.accepted);
    engine->exit();
    EXPECT_FALSE (engine->isConfigured());
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ConvolutionEngineGuard,
    testing::Values (GuardCase { "shortestIr", 256, 2, 16385, 32768, true },
                     GuardCase { "irShorterThanTwoTailPartitions", 256, 2, 16384, 32768, false },
                     GuardCase { "emptyIr", 256, 2, 0, 32768, false },
                     GuardCase { "capacityBelowRoundedLength", 256, 2, 30000, 32767, false },
                     GuardCase { "roundingWraps", 256, 2, 0xfffffff0u, 0xffffffffu, false },
                     GuardCase { "twoHundredThirtyThreeTailPartitions", 256, 2, 3850240, 3850240, true },
                     GuardCase { "twoHundredThirtyFourTailPartitions", 256, 2, 3850241, 3900000, false },
                     GuardCase { "blockOf16384", 16384, 2, 30000, 32768, true },
                     GuardCase { "blockOf32768", 32768, 2, 30000, 32768, false },
                     GuardCase { "blockNotAPowerOfTwo", 48, 2, 30000, 32768, false },
                     GuardCase { "emptyBlock", 0, 2, 30000, 32768, false },
                     GuardCase { "mono", 64, 1, 30000, 32768, true },
                     GuardCase { "noChannels", 64, 0, 30000, 32768, false },
                     GuardCase { "threeChannels", 64, 3, 30000, 32768, false }),
    [] (const testing::TestParamInfo<GuardCase>& info) { return std::string (info.param.name); });

TEST (ConvolutionEngineLifecycle, outputsSilenceWhenNotConfigured)
{
    const IrSets irs (30000, 1u);
    auto engine = std::make_unique<ConvolutionEngine>();
    const auto input = noiseInput (256);

    const auto expectSilence = [&] (const char* when)
    {
        std::vector<std::vector<float>> output (2, std::vector<float> (256, 1.0f));
        float* out[2] { output[0].data(), output[1].data() };
        const float* in[2] { input[0].data(), input[1].data() };
        engine->process (in, out);
        for (const auto& channel : output)
            for (float sample : channel)
                ASSERT_EQ (sample, 0.0f) << when;
    };

    irs.initEngine (*engine, 256, 2);
    render (*engine, input, 4096);
    engine->exit();
    expectSilence ("after exit");
    engine->exit();  // a second exit is harmless
    expectSilence ("after a second exit");

    engine->init (48000.0, 256, 2, irs.set0, irs.set1, irs.length, 1000);  // declined: capacity too small
    expectSilence ("after a declined init");
}

TEST (ConvolutionEngineLifecycle, initWhileRunningReconfiguresAndStaysExact)
{
    const IrSets irs (95536, 2u);
    auto engine = std::make_unique<ConvolutionEngine>();
    const auto input = noiseInput (30000);

    irs.initEngine (*engine, 32, 2);
    render (*engine, input, 10000);
    irs.initEngine (*engine, 512, 2);  // no exit in between
    engine->setNonRealtime (true);
    const auto output = render (*engine, input, 60000);
    engine->exit();

    for (int c = 0; c < 2; ++c)
    {
        const auto expected = reference::convolve (input[c], irs.channels[0][c].data(), irs.length, 60000);
        EXPECT_LE (reference::relativeError (output[c], expected, 60000), 1.0e-5);
    }
}

TEST (ConvolutionEngineLifecycle, nonRealtimeRendersAreBitIdenticalFromRunToRun)
{
    const IrSets irs (95536, 3u);
    auto engine = std::make_unique<ConvolutionEngine>();
    engine->setNonRealtime (true);
    const auto input = noiseInput (40000);

    std::vector<std::vector<float>> renders[2];
    for (auto& output : renders)
    {
        irs.initEngine (*engine, 16, 2);
        output = render (*engine, input, 60000);
        engine->exit();
    }
    EXPECT_EQ (renders[0], renders[1]);
}

TEST (ConvolutionEngineLifecycle, destructionStopsWorkersThatAreStillRunning)
{
    const IrSets irs (30000, 1u);
    auto engine = std::make_unique<ConvolutionEngine>();
    irs.initEngine (*engine, 16, 2);
    render (*engine, noiseInput (1000), 1000);
    engine.reset();  // must not leave threads running on freed storage
    SUCCEED();
}

TEST (ConvolutionEngineLifecycle, runsStagesLongerThanTheHostBlockOnNamedWorkersAtTheHighestOrdinaryPriority)
{
    const IrSets irs (30000, 1u);
    auto engine = std::make_unique<ConvolutionEngine>();

    for (const uint32_t blockSize : { 16u, 256u, 8192u })
    {
        irs.initEngine (*engine, blockSize, 2);
        std::set<uint32_t> threadedBlocks;

        engine->forEachStage ([&] (const auto& stage)
        {
            const uint32_t n = stage.blockSize;
            const auto& thread = stage.getThread();
            EXPECT_EQ (thread.getThreadName(), "ConvolutionFftStage_" + juce::String (n));

            const bool shouldRun = ! stage.replacesDirectStage && n > blockSize;
            EXPECT_EQ (stage.isThreaded(), shouldRun) << "stage " << n << " at B " << blockSize;
            EXPECT_EQ (thread.isThreadRunning(), shouldRun) << "stage " << n << " at B " << blockSize;
            EXPECT_EQ (stage.isBypassed(), stage.replacesDirectStage ? n != blockSize : n < blockSize);

            if (shouldRun)
            {
                EXPECT_EQ (thread.getStartPriority(), juce::Thread::Priority::highest);
                threadedBlocks.insert (n);
            }
        });

        EXPECT_EQ (threadedBlocks.size(), blockSize == 16 ? 9u : blockSize == 256 ? 6u : 1u);
        engine->exit();

        engine->forEachStage ([] (const auto& stage) { EXPECT_FALSE (stage.getThread().isThreadRunning()); });
    }
}

namespace
{
class ConvolutionEngineAudioThread : public testing::TestWithParam<std::tuple<uint32_t, bool>>
{
};
} // namespace

TEST_P (ConvolutionEngineAudioThread, processAllocatesNothing)
{
    const auto [blockSize, nonRealtime] = GetParam();
    const IrSets irs (95536, 4u);
    auto engine = std::make_unique<ConvolutionEngine>();
    irs.initEngine (*engine, blockSize, 2);
    engine->setNonRealtime (nonRealtime);

    const auto input = noiseInput (blockSize);
    std::vector<std::vector<float>> output (2, std::vector<float> (blockSize));
    const float* in[2] { input[0].data(), input[1].data() };
    float* out[2] { output[0].data(), output[1].data() };

    long allocations = 0;
    uint8_t set = 0;
    for (std::size_t sample = 0; sample < 70000; sample += blockSize)
    {
        allocation_counter::start();
        if (engine->isReadyToSwitchIrSet())
            engine->selectIrSet (set ^= 1);
        engine->process (in, out);
        allocations += allocation_counter::stop();
    }
    engine->exit();

    EXPECT_EQ (allocations, 0);
}

INSTANTIATE_TEST_SUITE_P (Modes, ConvolutionEngineAudioThread,
                          testing::Combine (testing::Values (16u, 128u, 256u, 8192u), testing::Bool()),
                          [] (const testing::TestParamInfo<std::tuple<uint32_t, bool>>& info)
                          {
                              return "B" + std::to_string (std::get<0> (info.param))
                                     + (std::get<1> (info.param) ? "_nonRealtime" : "_realtime");
                          });

namespace
{
class ConvolutionEngineRealtime : public testing::TestWithParam<uint32_t>
{
};
} // namespace

TEST_P (ConvolutionEngineRealtime, matchesTheReferenceWhenPacedAtRealTime)
{
    const uint32_t blockSize = GetParam();
    const IrSets irs (95536, 6u);
    auto engine = std::make_unique<ConvolutionEngine>();

    const std::size_t length = 72000;  // 1.5 s at 48 kHz
    const auto input = noiseInput (48000);

    // A busy machine can hold a worker off the processor for longer than a short stage's block
    // (2.7 ms for the 128-sample stage at B = 64); such a run proves nothing either way.
    std::vector<std::vector<float>> output;
    uint64_t overruns = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto before = engine->getOverrunCount();
        irs.initEngine (*engine, blockSize, 2);
        output = render (*engine, input, length, {}, 48000.0);
        overruns = engine->getOverrunCount() - before;
        if (overruns == 0)
            break;
    }
    engine->exit();

    if (overruns > 0)
        GTEST_SKIP() << overruns << " block jobs missed their deadline in each of three paced runs: the machine is too "
                                    "loaded to keep real-time pace";

    for (int c = 0; c < 2; ++c)
    {
        const auto expected = reference::convolve (input[c], irs.channels[0][c].data(), irs.length, length);
        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (WorkerThreads, ConvolutionEngineRealtime, testing::Values (64u, 256u),
                          [] (const testing::TestParamInfo<uint32_t>& info) { return "B" + std::to_string (info.param); });
