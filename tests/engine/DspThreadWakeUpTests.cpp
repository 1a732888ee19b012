#include "DspThreadTestAccess.h"
#include "Eventually.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{
    using namespace std::chrono_literals;
    using Access = DspThreadTestAccess;
}  // namespace

// A lost wake-up leaves a notify without a job run after it. Each round posts a number, notifies
// and (in most rounds) waits until a job has read it, after a delay that varies from none to a
// few microseconds: the notify then lands at every point of the worker's way from the end of its
// job into its sleep. The other rounds send bursts that must merge without losing the last one.
TEST (DspThreadWakeUp, everyNotifyIsFollowedByAJobThatStartsAfterIt)
{
    constexpr uint64_t rounds = 20000;
    constexpr uint64_t burstEvery = 7;
    constexpr uint32_t longestDelaySpins = 2000;

    std::atomic<uint64_t> posted { 0 }, seen { 0 };
    DspThread thread (
        "Stress", [] {}, [] {}, [&] { seen.store (posted.load()); });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));

    uint64_t lost = 0;
    for (uint64_t i = 1; i <= rounds; ++i)
    {
        const auto spins = static_cast<uint32_t> ((i * 37) % longestDelaySpins);
        for (volatile uint32_t s = 0; s < spins; s = s + 1)
        {}

        posted.store (i);
        thread.notify();

        if (i % burstEvery != 0 && ! eventually ([&] { return seen.load() >= i; }))
        {
            ++lost;
            break;
        }
    }

    EXPECT_EQ (lost, 0u) << "a notify was not followed by a job";
    EXPECT_TRUE (eventually ([&] { return seen.load() == rounds; })) << "the last notify of a burst was lost";
    thread.stopThread (1000);
}

TEST (DspThreadWakeUp, makesTheSystemCallOnlyForAWorkerThatSleeps)
{
    std::atomic<bool> hold { true }, entered { false };
    std::atomic<int> jobs { 0 };
    DspThread thread (
        "Calls", [] {}, [] {},
        [&]
        {
            entered = true;
            while (hold)
                std::this_thread::sleep_for (1ms);
            ++jobs;
        });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));

    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (thread); }));
    thread.notify();
    EXPECT_EQ (Access::wakeCalls (thread), 1u) << "a sleeping worker needs the system call";
    ASSERT_TRUE (eventually ([&] { return entered.load(); }));

    for (int i = 0; i < 1000; ++i)
        thread.notify();
    EXPECT_EQ (Access::wakeCalls (thread), 1u) << "notifies while the job runs made system calls";

    hold = false;
    ASSERT_TRUE (eventually ([&] { return jobs.load() == 2; })) << "the notifies during the job must merge into one more run";
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (thread); }));
    thread.notify();
    EXPECT_TRUE (eventually ([&] { return jobs.load() == 3; }));
    EXPECT_EQ (Access::wakeCalls (thread), 2u);
    thread.stopThread (1000);
}

// One host call wakes several sleeping workers (and the updater): every one runs its job, and the
// calling thread makes one system call, however many sleep. Repeated, so that a chain left over
// from one round cannot swallow a wake-up of the next.
TEST (DspThreadWakeUp, aBatchWakesEverySleepingThreadWithOneSystemCallOnTheCallingThread)
{
    constexpr std::size_t count = 6;
    std::array<std::atomic<int>, count> jobs {};
    std::vector<std::unique_ptr<DspThread>> threads;
    for (std::size_t k = 0; k < count; ++k)
    {
        threads.push_back (std::make_unique<DspThread> (
            "Batch", [] {}, [] {}, [&jobs, k] { ++jobs[k]; }));
        ASSERT_TRUE (threads.back()->startThread (juce::Thread::Priority::normal));
    }

    for (int round = 1; round <= 50; ++round)
    {
        for (const auto& thread : threads)
            ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (*thread); }));

        // A thread may run once more than it was woken (a wake-up that reached it while it woke
        // merges into one more run), so each round counts from what the threads had run before it.
        std::array<int, count> jobsBefore {};
        for (std::size_t k = 0; k < count; ++k)
            jobsBefore[k] = jobs[k].load();
        const uint64_t callsBefore = Access::wakeCallsMadeHere();
        {
            WakeBatch wakeUps;
            for (const auto& thread : threads)
                wakeUps.add (*thread);
        }
        EXPECT_EQ (Access::wakeCallsMadeHere() - callsBefore, 1u) << "round " << round;
        for (std::size_t k = 0; k < count; ++k)
            ASSERT_TRUE (eventually ([&] { return jobs[k].load() > jobsBefore[k]; })) << "thread " << k << " missed round " << round;
    }
    for (const auto& thread : threads)
        thread->stopThread (1000);
}

// Without wake-ups a worker sleeps: no timer, no polling.
TEST (DspThreadWakeUp, aSleepingWorkerStaysAsleepUntilWoken)
{
    std::atomic<int> jobs { 0 };
    DspThread thread (
        "Idle", [] {}, [] {}, [&] { ++jobs; });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (thread); }));
    const uint64_t wakeUps = Access::wakeUps (thread);
    std::this_thread::sleep_for (300ms);
    EXPECT_EQ (Access::wakeUps (thread), wakeUps);
    EXPECT_EQ (jobs.load(), 0);
    thread.stopThread (1000);
}

// A batch linked a sleeper behind a worker that had already woken by itself and was ending its
// last job before stopping: the stopping worker passes the wake-up on, so the sleeper runs, and
// later notifies still reach it.
TEST (DspThreadWakeUp, aStoppingWorkerPassesOnAWakeUpLinkedBehindIt)
{
    std::atomic<bool> inJob { false }, finish { false };
    std::atomic<int> nextJobs { 0 };
    DspThread stopping (
        "Stopping", [] {}, [] {},
        [&]
        {
            inJob.store (true);
            while (! finish.load())
                std::this_thread::sleep_for (200us);
        });
    DspThread next (
        "Next", [] {}, [] {}, [&] { ++nextJobs; });
    ASSERT_TRUE (stopping.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (next.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (next); }));

    stopping.notify();
    ASSERT_TRUE (eventually ([&] { return inJob.load(); }));
    std::thread stopper ([&] { stopping.stopThread (5000); });
    ASSERT_TRUE (eventually ([&] { return stopping.threadShouldExit(); }));
    Access::linkPendingWakeUp (stopping, next);
    finish.store (true);
    stopper.join();

    EXPECT_TRUE (eventually ([&] { return nextJobs.load() == 1; }, 2s)) << "the linked thread was never woken";
    next.notify();
    EXPECT_TRUE (eventually ([&] { return nextJobs.load() == 2; }, 2s)) << "the linked thread no longer wakes";
    next.stopThread (1000);
}
