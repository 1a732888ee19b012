/*
 * Tests DspThread, a worker built from three functions: a start function, a stop function and a
 * job. startThread must not return until the start function has finished. Each notify must lead to
 * a job run, and notifies that arrive during a run merge into one more run. stopThread must run
 * the stop function and wait for a running job rather than cancel it. A stopped thread can start
 * again with the same functions. Probe's atomic counters and the eventually() polls let the test
 * thread watch the worker without any locking.
 */
#include "engine/DspThread.h"
#include "Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <type_traits>

#include <xmmintrin.h>

namespace
{
    using namespace std::chrono_literals;

    // Counts the calls of the three functions; a job can be held until released.
    struct Probe
    {
        // Atomic because the worker writes these while the test thread reads them.
        std::atomic<int> starts { 0 }, stops { 0 }, jobs { 0 };
        std::atomic<bool> holdJob { false }, jobEntered { false };

        // A job that signals its start, then waits while holdJob is set, then counts itself.
        std::function<void()> holdingJob()
        {
            return [this]
            {
                jobEntered = true;
                // Keeps the job inside its run so that the test can send notifies, or a stop,
                // while a job is known to be running.
                while (holdJob)
                    std::this_thread::sleep_for (1ms);
                ++jobs;
            };
        }
    };
}  // namespace

// A slow start (plans, buffers) is over before the owner's first block can wake the worker.
TEST (DspThread, startReturnsOnceTheThreadHasStartedAndItsFirstWakeUpRunsAJob)
{
    Probe probe;
    DspThread thread (
        "Early",
        [&probe]
        {
            // The slow start shows the ordering: if startThread returned before this finished, the
            // check at 58 would see 0.
            std::this_thread::sleep_for (100ms);
            ++probe.starts;
        },
        [&probe] { ++probe.stops; },
        [&probe]
        {
            // Fails if a job ever runs before the start function has finished.
            EXPECT_EQ (probe.starts.load(), 1);
            ++probe.jobs;
        });

    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    // There is no eventually here, because startThread must already have waited for the start
    // function.
    EXPECT_EQ (probe.starts, 1);
    thread.notify();
    EXPECT_TRUE (eventually ([&] { return probe.jobs == 1; }));
    EXPECT_TRUE (thread.stopThread (1000));
    EXPECT_EQ (probe.jobs, 1);
    EXPECT_EQ (probe.stops, 1);
}

TEST (DspThread, mergesWakeUpsThatArriveDuringAJobIntoOneMoreRun)
{
    Probe probe;
    DspThread thread (
        "Merge", [] {}, [] {}, probe.holdingJob());
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));

    probe.holdJob = true;
    thread.notify();
    ASSERT_TRUE (eventually ([&] { return probe.jobEntered.load(); }));

    // These three notifies arrive while the first job is held. They must collapse into one further
    // run, so jobs goes from 1 to 2, not to 4.
    thread.notify();
    thread.notify();
    thread.notify();
    probe.holdJob = false;

    ASSERT_TRUE (eventually ([&] { return probe.jobs == 2; }));
    // This pause gives any surplus run time to show up before the count is checked again.
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (probe.jobs, 2);
    thread.stopThread (1000);
}

TEST (DspThread, stopWhileWaitingRunsStopWithoutAJob)
{
    Probe probe;
    DspThread thread (
        "Idle", [&probe] { ++probe.starts; }, [&probe] { ++probe.stops; }, [&probe] { ++probe.jobs; });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return probe.starts == 1; }));

    EXPECT_TRUE (thread.stopThread (1000));
    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_EQ (probe.stops, 1);
    EXPECT_EQ (probe.jobs, 0);
}

TEST (DspThread, restartsWithTheSameFunctionsAndDropsWakeUpsLeftFromTheStop)
{
    Probe probe;
    DspThread thread (
        "Restart", [&probe] { ++probe.starts; }, [&probe] { ++probe.stops; }, probe.holdingJob());

    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    probe.holdJob = true;
    thread.notify();
    ASSERT_TRUE (eventually ([&] { return probe.jobEntered.load(); }));
    thread.notify();  // remembered, but the stop below ends the thread after the current job

    // stopThread blocks until the held job ends, so another thread must release the job after
    // 50ms. The stop then finishes with exactly one job run.
    std::thread releaser (
        [&probe]
        {
            std::this_thread::sleep_for (50ms);
            probe.holdJob = false;
        });
    EXPECT_TRUE (thread.stopThread (1000));
    releaser.join();
    EXPECT_EQ (probe.jobs, 1);

    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return probe.starts == 2; }));
    // This window lets a leftover wake-up run a job if one survived the stop. None must, and jobs
    // stays at 1.
    std::this_thread::sleep_for (50ms);
    EXPECT_EQ (probe.jobs, 1) << "a wake-up from before the stop ran a job after the restart";

    thread.notify();
    EXPECT_TRUE (eventually ([&] { return probe.jobs == 2; }));
    EXPECT_TRUE (thread.stopThread (1000));
    EXPECT_EQ (probe.starts, 2);
    EXPECT_EQ (probe.stops, 2);
}

TEST (DspThread, stopThatMissesItsTimeOutWaitsForTheJobInsteadOfCancellingTheThread)
{
    Probe probe;
    DspThread thread (
        "Slow", [] {}, [&probe] { ++probe.stops; },
        [&probe]
        {
            probe.jobEntered = true;
            std::this_thread::sleep_for (300ms);
            ++probe.jobs;
        });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    thread.notify();
    ASSERT_TRUE (eventually ([&] { return probe.jobEntered.load(); }));

    // The 20ms time-out is shorter than the 300ms job. stopThread reports false but still waits,
    // so the job has finished by the next checks.
    EXPECT_FALSE (thread.stopThread (20)) << "the time-out was missed and should be reported";
    EXPECT_FALSE (thread.isThreadRunning());
    EXPECT_EQ (probe.jobs, 1) << "the job was cut short";
    EXPECT_EQ (probe.stops, 1) << "the stop function must still run";
}

TEST (DspThread, carriesItsNameAndThePriorityItWasStartedWith)
{
    std::atomic<bool> sawItself { false };
    juce::String seenName;
    DspThread thread (
        "IrUpdater", [] {}, [] {},
        [&]
        {
            // The name is written on the worker and read only after stopThread has joined it.
            seenName = juce::Thread::getCurrentThread()->getThreadName();
            sawItself = true;
        });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::high));
    EXPECT_EQ (thread.getStartPriority(), juce::Thread::Priority::high);
    thread.notify();
    ASSERT_TRUE (eventually ([&] { return sawItself.load(); }));
    thread.stopThread (1000);

    EXPECT_EQ (seenName, "IrUpdater");
}

TEST (DspThread, destructorStopsARunningThreadBeforeItsFunctionsGoAway)
{
    Probe probe;
    {
        DspThread thread (
            "Owned", [] {}, [&probe] { ++probe.stops; }, [] {});
        ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    }
    // Leaving the scope without calling stopThread must still run the stop function once, while
    // probe is alive.
    EXPECT_EQ (probe.stops, 1);
}

// Reached through a juce::Thread&, the framework's non-virtual startThread, stopThread and notify
// would bypass the futex wake-up and the no-cancel stop: such a conversion must not compile.
static_assert (! std::is_convertible_v<DspThread*, juce::Thread*>, "DspThread must not expose its juce::Thread");

TEST (DspThread, flushesDenormalsToZeroOnItsThread)
{
    // MXCSR is per thread, so it must be read inside the job. The test thread's own register would
    // not show the worker's setting.
    std::atomic<unsigned int> mxcsr { 0 };
    std::atomic<bool> ran { false };
    DspThread thread (
        "Denormals", [] {}, [] {},
        [&]
        {
            mxcsr = _mm_getcsr();
            ran = true;
        });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    thread.notify();
    ASSERT_TRUE (eventually ([&] { return ran.load(); }));
    thread.stopThread (1000);

    // The flush-to-zero and denormals-are-zero bits of the SSE control register. Both must be set
    // on the worker.
    constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040;
    EXPECT_EQ (mxcsr & (flushToZero | denormalsAreZero), flushToZero | denormalsAreZero);
}
