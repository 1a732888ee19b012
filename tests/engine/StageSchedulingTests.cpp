#include "DspThreadTestAccess.h"
#include "EngineHarness.h"
#include "EngineTestAccess.h"
#include "Eventually.h"
#include "ThreadScheduling.h"
#include "WorkerPoolTestAccess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

// The engine's workers take their scheduling from the pool's rule: just below a real-time audio
// thread that drives them, else the process's ordinary level, and the shorter a stage's block the
// higher its worker. Each case drives an engine from a thread whose scheduling it sets, and every
// worker records the scheduling its jobs run with.
namespace
{
    using Access = ConvolutionEngineTestAccess;
    namespace sched = thread_scheduling;

    constexpr uint32_t irLength = 60000;  // reaches the last stage

    // A stage's job hook that records the scheduling of the thread that runs the job.
    struct SchedulingRecorder
    {
        static void onChannelDone (void* context, uint64_t, uint32_t channel)
        {
            auto& recorder = *static_cast<SchedulingRecorder*> (context);
            if (channel != 0 || recorder.recorded.load())
                return;
            recorder.seen = sched::ofCallingThread();
            recorder.recorded.store (true);
        }

        sched::Observed seen;
        std::atomic<bool> recorded { false };
    };

    struct SchedulingCase
    {
        const char* name;
        uint32_t internalBlock;
        bool realtimeAudio;
        int audioLevel;  // FIFO priority, or nice level
    };
    [[maybe_unused]] void PrintTo (const SchedulingCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class StageScheduling : public testing::TestWithParam<SchedulingCase>
    {};
}  // namespace

TEST_P (StageScheduling, workersFollowThePoolsRuleShorterStagesFirst)
{
    const auto& test = GetParam();
    WorkerPoolTestAccess::forgetRealtimeDrivers();
    const IrSets irs (irLength, 5u, false);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, test.internalBlock, 2));
    engine->setNonRealtime (true);  // every job runs before the render ends

    std::map<uint32_t, SchedulingRecorder> recorders;
    Access::forEachStage (*engine,
                          [&] (const ConvolutionEngineFftStage& stage)
                          {
                              if (stage.isThreaded())
                                  recorders[stage.getBlockSize()];
                          });
    ASSERT_FALSE (recorders.empty());
    for (auto& [n, recorder] : recorders)
        Access::installGate (*Access::findStage (*engine, n), recorder);

    bool audioIsRealtime = false;
    std::thread audioThread (
        [&]
        {
            audioIsRealtime = test.realtimeAudio ? sched::setFifo (test.audioLevel) : false;
            if (! test.realtimeAudio)
            {
                ASSERT_TRUE (sched::setNiceLevel (test.audioLevel));
            }

            // Up to where the last stage's first job is due.
            const std::size_t length = 2 * ConvolutionEngine::tailPartitionSize + test.internalBlock;
            // Between calls the workers finish their jobs, so that none is run by this thread.
            render (*engine, std::vector<std::vector<float>> (2, std::vector<float> (length)), length, {},
                    [&] (std::size_t, uint32_t) { Access::waitUntilIdle (*engine); });
        });
    audioThread.join();
    engine->release();

    // The workers serve every engine of the process, so a rank depends on the block alone: the
    // shortest block that can be threaded ranks 0.
    for (const auto& [n, recorder] : recorders)
    {
        ASSERT_TRUE (recorder.recorded.load()) << "stage " << n << " ran no job";
        int rank = 0;
        for (uint32_t m = ConvolutionEngineFftStage::shortestThreadedBlock (0); m < n; m *= 2)
            ++rank;

        if (audioIsRealtime)
        {
            EXPECT_EQ (recorder.seen.policy, SCHED_FIFO) << "stage " << n;
            EXPECT_EQ (recorder.seen.priority, std::max (1, test.audioLevel - 1 - rank)) << "stage " << n;
        }
        else
        {
            // Where SCHED_FIFO is refused the audio thread stays ordinary, and so do the workers, at
            // the process's level whatever the audio thread's.
            EXPECT_EQ (recorder.seen.policy, SCHED_OTHER) << "stage " << n;
            EXPECT_EQ (recorder.seen.niceLevel, std::min (19, getpriority (PRIO_PROCESS, static_cast<id_t> (getpid())) + rank))
                << "stage " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, StageScheduling,
                          testing::Values (SchedulingCase { "ordinaryAudioAtB16", 16, false, 0 },
                                           SchedulingCase { "ordinaryNicedAudioAtB1024", 1024, false, 4 },
                                           SchedulingCase { "realtimeAudioAtB16", 16, true, 30 },
                                           SchedulingCase { "lowRealtimeAudioAtB256", 256, true, 3 }),
                          [] (const testing::TestParamInfo<SchedulingCase>& caseInfo) { return std::string (caseInfo.param.name); });

// A delayed stage runs on a worker only when its block is longer than the inline limit and at
// least the host's longest call, so that no call both issues one of its jobs and needs the result.
// Internal block 16 with calls of up to 1000 has a delayed stage of 512, between half and all of
// the longest call: it stays inline.
TEST (StageScheduling, aStageRunsOnAWorkerOnlyWhenNoCallCanBothIssueAndNeedItsJob)
{
    struct Case
    {
        uint32_t internalBlock, longestCall, shortestThreaded;
    };
    for (const auto& test :
         { Case { 16, 0, 512 }, Case { 512, 0, 512 }, Case { 512, 512, 512 }, Case { 512, 600, 1024 }, Case { 512, 960, 1024 },
           Case { 16, 1000, 1024 }, Case { 1024, 1000, 1024 }, Case { 2048, 3000, 4096 }, Case { 8192, 8192, 8192 } })
    {
        const IrSets irs (irLength, 3u, false);
        ConvolutionEngine engine;
        ASSERT_TRUE (engine.prepare (test.internalBlock, 2, irs.capacity, test.longestCall));
        Access::forEachStage (engine,
                              [&] (const ConvolutionEngineFftStage& stage)
                              {
                                  const bool expected = stage.getKind() == ConvolutionEngineFftStage::Kind::delayed
                                                        && stage.getBlockSize() >= test.shortestThreaded;
                                  EXPECT_EQ (stage.isThreaded(), expected) << "internal block " << test.internalBlock << ", calls of up to "
                                                                           << test.longestCall << ", stage " << stage.getBlockSize();
                              });
    }
}
