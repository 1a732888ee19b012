#include "DspThreadTestAccess.h"
#include "EngineHarness.h"
#include "EngineTestAccess.h"
#include "Eventually.h"
#include "ThreadScheduling.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

// The engine's workers take their scheduling from the audio thread that issues their jobs: just
// below a real-time one, never ahead of an ordinary one, and the shorter a stage's block the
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

TEST_P (StageScheduling, workersFollowTheAudioThreadShorterStagesFirst)
{
    const auto& test = GetParam();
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
    sched::Observed audio;
    std::thread audioThread (
        [&]
        {
            audioIsRealtime = test.realtimeAudio ? sched::setFifo (test.audioLevel) : false;
            if (! test.realtimeAudio)
            {
                ASSERT_TRUE (sched::setNiceLevel (test.audioLevel));
            }
            audio = sched::ofCallingThread();

            // Up to where the last stage's first job is due.
            const std::size_t length = 2 * ConvolutionEngine::tailPartitionSize + test.internalBlock;
            // Between calls the workers finish their jobs, so that none is run by this thread.
            render (*engine, std::vector<std::vector<float>> (2, std::vector<float> (length)), length, {},
                    [&] (std::size_t, uint32_t) { Access::waitUntilIdle (*engine); });
        });
    audioThread.join();
    engine->release();

    const uint32_t shortestThreaded = recorders.begin()->first;
    for (const auto& [n, recorder] : recorders)
    {
        ASSERT_TRUE (recorder.recorded.load()) << "stage " << n << " ran no job";
        int rank = 0;
        for (uint32_t m = shortestThreaded; m < n; m *= 2)
            ++rank;

        if (audioIsRealtime)
        {
            EXPECT_EQ (recorder.seen.policy, SCHED_FIFO) << "stage " << n;
            EXPECT_EQ (recorder.seen.priority, std::max (1, test.audioLevel - 1 - rank)) << "stage " << n;
        }
        else
        {
            // Where SCHED_FIFO is refused the audio thread stays ordinary, and so must the workers.
            EXPECT_EQ (recorder.seen.policy, SCHED_OTHER) << "stage " << n;
            EXPECT_EQ (recorder.seen.niceLevel, std::min (19, audio.niceLevel + rank)) << "stage " << n;
            EXPECT_GE (recorder.seen.niceLevel, audio.niceLevel) << "stage " << n << " runs ahead of the audio thread";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, StageScheduling,
                          testing::Values (SchedulingCase { "ordinaryAudioAtB16", 16, false, 0 },
                                           SchedulingCase { "ordinaryNicedAudioAtB1024", 1024, false, 4 },
                                           SchedulingCase { "realtimeAudioAtB16", 16, true, 30 },
                                           SchedulingCase { "lowRealtimeAudioAtB256", 256, true, 3 }),
                          [] (const testing::TestParamInfo<SchedulingCase>& caseInfo) { return std::string (caseInfo.param.name); });

// Where every threaded stage completes a block (and wakes its worker) the owner may keep its own
// wake-ups away: the engine tells it from the longest active threaded stage.
TEST (StageScheduling, tellsWhereEveryWorkerIsWoken)
{
    struct Case
    {
        const char* name;
        uint32_t irLength, internalBlock, processed, askedSamples;
        bool expected;
    };
    constexpr uint32_t tail = ConvolutionEngine::tailPartitionSize;
    for (const auto& test :
         { Case { "fresh, up to the last stage's first boundary", irLength, 16, 0, tail, true },
           Case { "fresh, one sample short", irLength, 16, 0, tail - 1, false },
           Case { "part-way, up to that boundary", irLength, 16, 16000, tail - 16000, true },
           Case { "part-way, one sample short", irLength, 16, 16000, tail - 16001, false },
           Case { "longest threaded stage 1024", 3000, 256, 768, 256, true }, Case { "no threaded stage", 1000, 16, 0, tail, false } })
    {
        const IrSets irs (test.irLength, 2u, false);
        ConvolutionEngine engine;
        ASSERT_TRUE (irs.load (engine, test.internalBlock, 2));
        render (engine, std::vector<std::vector<float>> (2, std::vector<float> (test.processed)), test.processed);
        EXPECT_EQ (engine.wakesEveryWorkerWithin (test.askedSamples), test.expected) << test.name;
    }

    ConvolutionEngine unprepared;
    EXPECT_FALSE (unprepared.wakesEveryWorkerWithin (tail));
}

// The first calls from a new audio thread (or after a reset) wake the workers so that they take
// on its scheduling before their first jobs, one an internal block, shortest stage first: no
// block pays for every wake-up. At B 16 the shortest threaded stage (512) has its first job after 32 blocks, so the
// first blocks wake for that alone.
TEST (StageScheduling, aNewAudioThreadOrAResetWakesOneWorkerAnInternalBlockShortestStageFirst)
{
    constexpr uint32_t internalBlock = 16;
    const IrSets irs (irLength, 5u, false);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, internalBlock, 2));

    const auto workers = Access::workers (*engine);  // in the order of their stages' blocks
    ASSERT_EQ (workers.size(), 6u);
    for (const auto* worker : workers)
        ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::hasAnnouncedSleep (*worker); }));

    std::vector<float> in (internalBlock, 0.5f), out0 (internalBlock), out1 (internalBlock);
    const float* input[2] { in.data(), in.data() };
    float* output[2] { out0.data(), out1.data() };

    // After a reset the workers have slept: the first blocks wake them again the same way.
    for (const uint64_t round : { 1u, 2u })
    {
        for (const auto* worker : workers)
            ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::hasAnnouncedSleep (*worker); }));
        for (std::size_t block = 0; block < workers.size() + 2; ++block)
        {
            engine->process (input, output, internalBlock);
            for (std::size_t k = 0; k < workers.size(); ++k)
                EXPECT_EQ (DspThreadTestAccess::futexWakeCalls (*workers[k]), k <= block ? round : round - 1)
                    << "worker " << k << " after block " << block << " of round " << round;
        }
        engine->reset();
    }
    engine->release();
}

// An owner that knows the audio thread is about to start an engine (a reverb's incoming engine,
// just reset) rouses its workers: the first block then tells every one of them its schedule, and
// none of it makes the system call on the audio thread.
TEST (StageScheduling, rousedWorkersTakeTheAudioThreadsScheduleInOneBlockWithoutTheSystemCall)
{
    constexpr uint32_t internalBlock = 16;
    constexpr double sampleRate = 48000.0;
    const IrSets irs (irLength, 5u, false);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, internalBlock, 2, sampleRate));

    const auto workers = Access::workers (*engine);
    ASSERT_EQ (workers.size(), 6u);

    std::vector<float> in (internalBlock, 0.5f), out0 (internalBlock), out1 (internalBlock);
    const float* input[2] { in.data(), in.data() };
    float* output[2] { out0.data(), out1.data() };

    for (int round = 0; round < 2; ++round)
    {
        for (const auto* worker : workers)
            ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::hasAnnouncedSleep (*worker); }));
        // A window long enough for the slowest instrumented build to reach the first block.
        engine->rouseWorkers (std::chrono::milliseconds (1), std::chrono::seconds (10));
        for (const auto* worker : workers)
            ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::isDozing (*worker); }));
        std::vector<uint64_t> calls;
        for (const auto* worker : workers)
            calls.push_back (DspThreadTestAccess::futexWakeCalls (*worker));

        engine->process (input, output, internalBlock);
        EXPECT_FALSE (engine->wakesAWorkerForTheCallerNext()) << "the first block left workers to wake in round " << round;
        for (int block = 1; block < 4; ++block)
            engine->process (input, output, internalBlock);
        for (std::size_t k = 0; k < workers.size(); ++k)
            EXPECT_EQ (DspThreadTestAccess::futexWakeCalls (*workers[k]), calls[k])
                << "worker " << k << " was woken by the system call in round " << round;
        engine->reset();
    }
    engine->release();
}

// A stage's first job is issued by the call that completes its block, which a real-time host makes
// about one call's length before the block's end: the first blocks tell each roused worker its
// first job for then, so that the worker picks it up itself. Here the first job of the stage of
// the internal block comes in the second call, after its worker has taken in the first call's
// schedule and dozes; the audio thread runs at SCHED_FIFO (so its workers do too) and paces its
// calls in real time, as a host does.
TEST (StageScheduling, firstJobsComeWhenTheirWorkersLookForThemWithoutTheSystemCall)
{
    constexpr uint32_t internalBlock = 1024, call = internalBlock / 2;
    constexpr double sampleRate = 48000.0;
    constexpr int audioPriority = 70;
    constexpr int calls = 12;  // up to the first job of the stage of four internal blocks
    const IrSets irs (irLength, 5u, false);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, internalBlock, 2, sampleRate));
    const auto workers = Access::workers (*engine);
    ASSERT_FALSE (workers.empty());

    std::vector<uint64_t> before, after;
    bool dozed = false;
    std::thread audioThread (
        [&]
        {
            ASSERT_TRUE (sched::setFifo (audioPriority));
            for (const auto* worker : workers)
                ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::hasAnnouncedSleep (*worker); }));
            engine->rouseWorkers (std::chrono::milliseconds (1), std::chrono::seconds (10));
            for (const auto* worker : workers)
                ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::isDozing (*worker); }));
            for (const auto* worker : workers)
                before.push_back (DspThreadTestAccess::futexWakeCalls (*worker));

            std::vector<float> in (call, 0.5f), out0 (call), out1 (call);
            const float* input[2] { in.data(), in.data() };
            float* output[2] { out0.data(), out1.data() };
            const auto callDuration =
                std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (call / sampleRate));
            auto next = std::chrono::steady_clock::now();
            for (int k = 0; k < calls; ++k)
            {
                engine->process (input, output, call);
                if (k == 0)  // the worker of the first job has its schedule and dozes until the job
                    dozed = eventually ([&] { return DspThreadTestAccess::isDozing (*workers.front()); });
                next += callDuration;
                std::this_thread::sleep_until (next);
            }
            for (const auto* worker : workers)
                after.push_back (DspThreadTestAccess::futexWakeCalls (*worker));
        });
    audioThread.join();
    engine->release();

    ASSERT_TRUE (dozed);
    ASSERT_EQ (after.size(), before.size());
    for (std::size_t k = 0; k < after.size(); ++k)
        EXPECT_EQ (after[k], before[k]) << "worker " << k << " was woken by the system call";
}

// A delayed stage runs on a worker only when its block is longer than the inline limit and at
// least the host's longest call, so that no call both issues one of its jobs and needs the result.
TEST (StageScheduling, aStageRunsOnAWorkerOnlyWhenNoCallCanBothIssueAndNeedItsJob)
{
    struct Case
    {
        uint32_t internalBlock, longestCall, shortestThreaded;
    };
    for (const auto& test : { Case { 16, 0, 512 }, Case { 512, 0, 512 }, Case { 512, 512, 512 }, Case { 512, 600, 1024 },
                              Case { 512, 960, 1024 }, Case { 1024, 1000, 1024 }, Case { 2048, 3000, 4096 }, Case { 8192, 8192, 8192 } })
    {
        const IrSets irs (irLength, 3u, false);
        ConvolutionEngine engine;
        ASSERT_TRUE (engine.prepare (test.internalBlock, 2, irs.capacity, 0.0, test.longestCall));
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
