#include "ChildProcess.h"
#include "EngineHarness.h"
#include "EngineTestAccess.h"
#include "Eventually.h"
#include "ThreadScheduling.h"
#include "WorkerPoolTestAccess.h"

#include "engine/SharedWorker.h"
#include "engine/WorkerPool.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <spawn.h>

extern char** environ;

// What instances share through the pool: the workers' scheduling, the wait for a claimed job,
// releases that wait for no other instance, fork and the end of the process.
namespace
{
    using namespace std::chrono_literals;
    using Access = ConvolutionEngineTestAccess;
    namespace sched = thread_scheduling;

    constexpr uint32_t irLength = 60000;  // reaches the last stage
    constexpr uint32_t lastStageBlock = ConvolutionEngineFftStage::maxThreadedBlock;
    constexpr int audioFifoPriority = 30;

    // A job hook that records the scheduling of the thread that runs a stage's jobs, and holds job
    // `heldJob` (if any) after its first channel until opened.
    struct JobWatch
    {
        static void onChannelDone (void* context, uint64_t job, uint32_t channel)
        {
            auto& watch = *static_cast<JobWatch*> (context);
            if (channel != 0)
                return;
            watch.seen = sched::ofCallingThread();
            watch.threadId.store (DspThread::currentThreadId());
            watch.recorded.store (true);
            if (job != watch.heldJob)
                return;
            watch.seenWhenHeld = watch.seen;
            watch.entered.store (true);
            while (! watch.opened.load())
                std::this_thread::sleep_for (200us);
        }

        uint64_t heldJob = UINT64_MAX;
        sched::Observed seen;          // written before `recorded`, read once the engine is released
        sched::Observed seenWhenHeld;  // written before `entered`
        std::atomic<pid_t> threadId { 0 };
        std::atomic<bool> recorded { false }, entered { false }, opened { false };
    };

    // An engine whose threaded stages' jobs are watched.
    struct WatchedEngine
    {
        explicit WatchedEngine (uint32_t internalBlock)
        {
            EXPECT_TRUE (irs.load (*engine, internalBlock, 2));
            Access::forEachStage (*engine,
                                  [&] (const ConvolutionEngineFftStage& stage)
                                  {
                                      if (stage.isThreaded())
                                          watches[stage.getBlockSize()];
                                  });
            for (auto& [n, watch] : watches)
                Access::installGate (*Access::findStage (*engine, n), watch);
        }

        // Plays up to where the last stage's first job is due from a thread whose scheduling
        // `setUp` sets, the workers finishing their jobs between calls (but a held one).
        void playFrom (const std::function<void()>& setUp, bool waitBetweenCalls = true)
        {
            std::thread audio (
                [&]
                {
                    setUp();
                    const std::size_t length = 2 * lastStageBlock + ConvolutionEngineTestAccess::internalBlockSize (*engine);
                    render (*engine, std::vector<std::vector<float>> (2, std::vector<float> (length)), length, {},
                            [&] (std::size_t, uint32_t)
                            {
                                if (waitBetweenCalls)
                                    Access::waitUntilIdle (*engine, Access::findStage (*engine, lastStageBlock));
                            });
                });
            audio.join();
        }

        const IrSets irs { irLength, 5u, false };
        std::map<uint32_t, JobWatch> watches;  // outlives the engine, whose jobs call them
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
    };

    // The effective priority the kernel schedules a thread of this process at (field 18 of its
    // stat: -1 - p for real-time priority p, boosts by priority inheritance included).
    int effectivePriority (pid_t threadId)
    {
        std::ifstream file ("/proc/self/task/" + std::to_string (threadId) + "/stat");
        const std::string stat ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
        std::istringstream fields (stat.substr (stat.rfind (')') + 2));
        std::string field;
        for (int k = 3; k <= 18; ++k)  // from field 3 (state) to field 18
            fields >> field;
        return std::stoi (field);
    }
}  // namespace

// A host's nice-19 preview thread plays one instance after its FIFO audio thread played another:
// the shared workers stay just below the FIFO thread, so they run the preview's jobs there too,
// rather than dropping to nice 19 under the FIFO instance's jobs.
TEST (WorkerPool, aNiceNineteenInstanceLeavesTheWorkersOfAFifoInstanceWhereTheyWere)
{
    WorkerPoolTestAccess::forgetRealtimeDrivers();
    WatchedEngine fifo (128), niced (128);
    bool isFifo = false;
    fifo.playFrom ([&] { isFifo = sched::setFifo (audioFifoPriority); });
    ASSERT_TRUE (isFifo) << "this test needs SCHED_FIFO (it runs as root in CI)";
    niced.playFrom ([] { sched::setNiceLevel (19); });
    fifo.engine->release();  // waits for the jobs still running
    niced.engine->release();

    for (const auto* played : { &fifo, &niced })
        for (const auto& [n, watch] : played->watches)
        {
            ASSERT_TRUE (watch.recorded.load()) << "stage " << n << " ran no job";
            EXPECT_EQ (watch.seen.policy, SCHED_FIFO) << "stage " << n << ": " << watch.seen;
            EXPECT_EQ (watch.seen.priority, audioFifoPriority - 1 - WorkerPool::stageRank (n)) << "stage " << n;
        }
}

// The audio thread needs a job that the worker, ranked lower, has claimed and not finished: while
// it waits, the kernel runs the worker at the audio thread's priority.
TEST (WorkerPool, aWorkerRunsAJobAnAudioThreadWaitsForAtThatThreadsPriority)
{
    WorkerPoolTestAccess::forgetRealtimeDrivers();
    WatchedEngine held (128);
    auto& last = held.watches[lastStageBlock];
    last.heldJob = 0;
    int boosted = 0;
    std::thread observer (
        [&]
        {
            const auto* stage = Access::findStage (*held.engine, lastStageBlock);
            // The kernel marks the waiter in the word just before it boosts the holder.
            if (eventually ([&] { return last.entered.load() && Access::hasJobWaiter (*stage); }))
                eventually (
                    [&]
                    {
                        boosted = effectivePriority (last.threadId.load());
                        return boosted == -1 - audioFifoPriority;
                    },
                    2s);
            last.opened.store (true);
        });
    bool isFifo = false;
    held.playFrom ([&] { isFifo = sched::setFifo (audioFifoPriority); });
    observer.join();

    ASSERT_TRUE (isFifo) << "this test needs SCHED_FIFO (it runs as root in CI)";
    EXPECT_EQ (last.seenWhenHeld.priority, audioFifoPriority - 1 - WorkerPool::stageRank (lastStageBlock)) << "the worker's own";
    EXPECT_EQ (boosted, -1 - audioFifoPriority) << "the kernel's priority of the worker while the audio thread waits";
}

namespace
{
    // A client whose work can be held, as a long IR build holds the IR builder.
    struct HeldClient final : SharedWorker::Client
    {
        void runPendingWork() override
        {
            entered.store (true);
            while (! opened.load())
                std::this_thread::sleep_for (200us);
        }
        std::atomic<bool> entered { false }, opened { false };
    };

    struct IdleClient final : SharedWorker::Client
    {
        void runPendingWork() override {}
    };
}  // namespace

// One instance's release never waits for another instance's work on a shared worker.
TEST (WorkerPool, aClientLeavesWithoutWaitingForAnotherClientsWork)
{
    SharedWorker worker ("HeldWork", nullptr, 0, [] {});
    HeldClient building;
    IdleClient leaving;
    ASSERT_TRUE (worker.attach (leaving));
    ASSERT_TRUE (worker.attach (building));
    worker.getThread().notify();
    ASSERT_TRUE (eventually ([&] { return building.entered.load(); }));

    std::atomic<bool> left { false };
    std::thread release (
        [&]
        {
            worker.detach (leaving);
            left.store (true);
        });
    EXPECT_TRUE (eventually ([&] { return left.load(); }, 2s)) << "the release waited for the other client's work";
    building.opened.store (true);
    release.join();
    worker.detach (building);
}

// A forked child has none of the parent's threads: an engine prepared before the fork, whose job
// the parent's worker had claimed and not finished, plays on (the child runs the job itself),
// a new engine plays inline, and both release, and the child exits, within the time limit.
TEST (WorkerPool, aForkedChildPlaysReleasesAndExitsWithoutTheParentsWorkers)
{
    WatchedEngine held (128);
    auto& last = held.watches[lastStageBlock];
    last.heldJob = 0;
    const std::size_t toTheHeldJob = 2 * lastStageBlock - 128;
    render (*held.engine, std::vector<std::vector<float>> (2, std::vector<float> (toTheHeldJob)), toTheHeldJob);
    ASSERT_TRUE (eventually ([&] { return last.entered.load(); }));

    const int status = runInForkedChild (
        [&]
        {
            last.opened.store (true);  // the child's copy: its own run of the job passes the hook
            const std::vector<std::vector<float>> noise { reference::noise (40000, 1u), reference::noise (40000, 2u) };
            const auto played = render (*held.engine, noise, noise[0].size());
            held.engine->release();

            const IrSets irs (irLength, 9u, false);
            ConvolutionEngine fresh;
            if (! irs.load (fresh, 128, 2))
                return 2;
            const auto freshOutput = render (fresh, noise, noise[0].size());
            const bool threadless = Access::workers (fresh).empty();
            fresh.release();
            return threadless && std::isfinite (played[0].back()) && std::isfinite (freshOutput[1].back()) ? 0 : 3;
        },
        20s);
    last.opened.store (true);

    EXPECT_EQ (status, 0) << "-1: the child hung or crashed; 2, 3: it played wrongly";
}

namespace
{
    constexpr const char* lifetimeChildVariable = "OSTRAFEN_POOL_LIFETIME_CHILD";

    // Made before the pool, so destroyed after every static object made later: releases its engine
    // and plays once more after main has returned, as a host's late release or audio thread.
    struct ReleasedAtExit
    {
        ~ReleasedAtExit()
        {
            const std::vector<std::vector<float>> input (2, std::vector<float> (512, 0.5f));
            render (*engine, input, 512);
            engine->release();
        }
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
    };
}  // namespace

// A process whose instance is released only while its static objects are destroyed (a host that
// ends without releasing first): the workers are still there, and the process ends cleanly. The
// test runs itself as a fresh child process, in which the instance is the first thing made.
TEST (WorkerPool, anInstanceReleasedAfterMainReturnsFindsItsWorkers)
{
    if (std::getenv (lifetimeChildVariable) != nullptr)
    {
        static const IrSets irs (irLength, 4u, false);  // outlives the engine, which reads it
        static ReleasedAtExit atExit;
        ASSERT_TRUE (irs.load (*atExit.engine, 128, 2));
        const std::vector<std::vector<float>> input (2, std::vector<float> (4096, 0.5f));
        render (*atExit.engine, input, input[0].size());
        return;
    }

    std::string filter = std::string ("--gtest_filter=") + testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "."
                         + testing::UnitTest::GetInstance()->current_test_info()->name();
    char* const arguments[] = { const_cast<char*> ("/proc/self/exe"), filter.data(), nullptr };
    std::vector<std::string> environment { std::string (lifetimeChildVariable) + "=1" };
    for (char** variable = environ; *variable != nullptr; ++variable)
        environment.emplace_back (*variable);
    std::vector<char*> environmentPointers;
    for (auto& variable : environment)
        environmentPointers.push_back (variable.data());
    environmentPointers.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn (&child, "/proc/self/exe", &actions, nullptr, arguments, environmentPointers.data());
    posix_spawn_file_actions_destroy (&actions);
    ASSERT_EQ (spawned, 0);
    EXPECT_EQ (waitForChild (child, 60s), 0) << "the child hung, crashed or failed (run it with " << lifetimeChildVariable << "=1)";
}
