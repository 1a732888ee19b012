#include "EngineHarness.h"
#include "EngineTestAccess.h"
#include "Eventually.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

// Timing cases made to happen: a gate holds a worker's block job half-way (after its first
// channel), so a late job, or a job still running at a switch point, does not depend on the load.
namespace
{
    using namespace std::chrono_literals;
    using Access = ConvolutionEngineTestAccess;

    constexpr uint32_t internalBlock = 256;
    constexpr uint32_t lastStageBlock = ConvolutionEngine::tailPartitionSize;
    // Reaches into the last stage's first partition only: [32768, 40000).
    constexpr uint32_t irLength = 40000;

    std::vector<std::vector<float>> impulses (std::size_t length, const std::vector<std::pair<std::size_t, float>>& at)
    {
        std::vector<std::vector<float>> input (2, std::vector<float> (length, 0.0f));
        for (const auto& [position, height] : at)
        {
            input[0][position] = height;
            input[1][position] = -0.5f * height;
        }
        return input;
    }
}  // namespace

namespace
{
    // The exact convolution of `input` with the IR sets' set 0.
    void expectExact (const std::vector<std::vector<float>>& output, const std::vector<std::vector<float>>& input, const IrSets& irs,
                      std::size_t length)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto expected = reference::convolve (input[(size_t) c], irs.channels[0][c].data(), irs.length, length);
            EXPECT_LE (reference::relativeError (output[(size_t) c], expected, length), 1.0e-5) << "channel " << c;
        }
    }

    // An engine whose last stage (block 16384) runs on a worker.
    class ConvolutionEngineLateJob : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (irs.load (*engine, internalBlock, 2));
            lastStage = Access::findStage (*engine, lastStageBlock);
            ASSERT_NE (lastStage, nullptr);
            ASSERT_TRUE (lastStage->isThreaded());
        }

        const IrSets irs { irLength, 8u, false };
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
        ConvolutionEngineFftStage* lastStage = nullptr;
    };
}  // namespace

// Job 0 of the last stage (stage block [0, 16384)) is held half-written on its worker until after
// its result is due at 32768: the audio thread waits for it there (an overrun, in real time) and
// plays it whole.
TEST_F (ConvolutionEngineLateJob, aJobStillRunningWhenItsResultIsDueIsWaitedForNotDropped)
{
    JobGate gate (0);
    Access::installGate (*lastStage, gate);
    // Opened once the audio thread waits for the job.
    std::thread opener (
        [this, &gate]
        {
            eventually ([&] { return gate.entered.load() && Access::hasJobWaiter (*lastStage); });
            gate.open();
        });

    const auto input = impulses (50000 + irLength, { { 0, 1.0f }, { 50000, 0.8f } });
    const std::size_t length = input[0].size();
    const auto output = render (*engine, input, length, {},
                                [&] (std::size_t first, uint32_t)
                                {
                                    Access::waitUntilIdle (*engine, lastStage);  // no other stage may be late
                                    if (first == 2 * lastStageBlock)
                                    {
                                        ASSERT_TRUE (eventually ([&] { return gate.entered.load(); }));
                                    }
                                });
    opener.join();
    EXPECT_EQ (engine->getOverrunCount(), 1u);
    engine->release();
    expectExact (output, input, irs, length);
}

// With the last stage's worker gone, nobody but the audio thread runs its jobs: each is an
// overrun, and the output stays exact.
TEST_F (ConvolutionEngineLateJob, theAudioThreadRunsAJobThatNoWorkerHasStarted)
{
    Access::stopWorker (*lastStage);

    const auto input = impulses (4 * lastStageBlock, { { 3, 1.0f }, { 20000, -0.7f } });
    const std::size_t length = input[0].size();
    const auto output = render (*engine, input, length, {}, [&] (std::size_t, uint32_t) { Access::waitUntilIdle (*engine, lastStage); });
    // Jobs 0 and 1, due at 32768 and 49152; job 2 is due where the stream ends.
    EXPECT_EQ (engine->getOverrunCount(), length / lastStageBlock - 2) << "every job of the last stage whose result was due";
    engine->release();
    expectExact (output, input, irs, length);
}

namespace
{
    struct HeldFirstJob
    {
        HeldFirstJob()
        {
            EXPECT_TRUE (irs.load (*engine, internalBlock, 2));
            lastStage = Access::findStage (*engine, lastStageBlock);
            if (lastStage != nullptr)
                Access::installGate (*lastStage, gate);
        }

        ~HeldFirstJob()
        {
            gate.open();
            engine->release();
        }

        const IrSets irs { irLength, 9u };
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
        JobGate gate { 0 };
        ConvolutionEngineFftStage* lastStage = nullptr;
        std::vector<std::vector<float>> input = impulses (4 * lastStageBlock, { { 5, 1.0f }, { 20000, 0.5f } });
    };

    class ConvolutionEngineChangeBehindAJob : public testing::TestWithParam<bool>
    {};
}  // namespace

// A change asked for while the last stage's job 0 is held on its worker: the recomputation queues
// behind it, and at the crossfade the audio thread waits for the job and completes the
// recomputation rather than play the new set without it. The output is the same crossfade in
// real time and offline.
TEST_P (ConvolutionEngineChangeBehindAJob, isCompletedByTheAudioThreadAtTheCrossfade)
{
    HeldFirstJob held;
    ASSERT_NE (held.lastStage, nullptr);
    held.engine->setNonRealtime (GetParam());

    // Opens the gate only once the job is held; the audio thread meanwhile has to wait for it.
    std::thread opener (
        [&held]
        {
            eventually ([&] { return held.gate.entered.load(); });
            std::this_thread::sleep_for (20ms);
            held.gate.open();
        });

    constexpr uint32_t fade = 1000;
    const std::size_t requestAt = lastStageBlock + 1024;
    const std::size_t length = 3 * lastStageBlock;
    const auto output = render (*held.engine, held.input, length, {},
                                [&] (std::size_t first, uint32_t)
                                {
                                    if (first == requestAt)
                                        held.engine->requestIrSet (1, fade);
                                });
    const std::size_t fadeStart = requestAt + Access::changeLeadSamples (*held.engine);
    held.gate.open();
    opener.join();

    const auto expected = crossfaded (renderSet (held.irs, 0, internalBlock, held.input, length),
                                      renderSet (held.irs, 1, internalBlock, held.input, length), fadeStart, fade);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_LE (relativeDifference (output[c], expected[c]), 1.0e-5) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (Modes, ConvolutionEngineChangeBehindAJob, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool>& caseInfo) { return caseInfo.param ? "offline" : "realtime"; });

namespace
{
    struct InTimeCase
    {
        const char* name;
        uint32_t internalBlock;
        std::vector<uint32_t> calls;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const InTimeCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ConvolutionEngineInTime : public testing::TestWithParam<InTimeCase>
    {};
}  // namespace

// The realtime path (claims that never wait) is exact when every job finishes in time; here the
// test waits for the workers between calls, as a fast enough machine would.
TEST_P (ConvolutionEngineInTime, realtimeModeIsExactWhenEveryJobFinishesInTime)
{
    const auto& param = GetParam();
    const IrSets irs (95536, 6u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, param.internalBlock, 2));

    const std::size_t length = 72000;
    const std::vector<std::vector<float>> input { reference::noise (48000, 1u), reference::noise (48000, 2u) };
    const auto output = render (*engine, input, length, param.calls, [&] (std::size_t, uint32_t) { Access::waitUntilIdle (*engine); });
    EXPECT_EQ (engine->getOverrunCount(), 0u);
    engine->release();

    for (size_t c = 0; c < 2; ++c)
    {
        const auto expected = reference::convolve (input[c], irs.channels[0][c].data(), irs.length, length);
        EXPECT_LE (reference::relativeError (output[c], expected, length), 1.0e-5) << "channel " << c;
    }
}

INSTANTIATE_TEST_SUITE_P (Workers, ConvolutionEngineInTime,
                          testing::Values (InTimeCase { "B64_steady", 64, {} }, InTimeCase { "B256_steady", 256, {} },
                                           InTimeCase { "B256_hostMix", 256, { 512, 300, 212, 1, 511, 512 } }),
                          [] (const testing::TestParamInfo<InTimeCase>& caseInfo) { return std::string (caseInfo.param.name); });
