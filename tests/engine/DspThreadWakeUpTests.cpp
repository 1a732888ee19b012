#include "DspThreadTestAccess.h"
#include "Eventually.h"
#include "ThreadScheduling.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
    using namespace std::chrono_literals;
    using Access = DspThreadTestAccess;
    using Clock = std::chrono::steady_clock;

    // As an engine's workers beside a real-time audio thread, the worker runs at SCHED_FIFO, so that
    // other processes (a parallel test run) do not delay its timer and what the tests count is the
    // wake-up logic's own doing.
    constexpr int workerPriority = 19;

    // A worker whose job notes when each job starts, and a driver that notifies it at a steady pace.
    struct PacedWorker
    {
        std::atomic<int> jobs { 0 };
        std::atomic<int64_t> lastStartNs { 0 };
        DspThread thread { "Paced", [] { thread_scheduling::setFifo (workerPriority); }, [] {},
                           [this]
                           {
                               lastStartNs.store (Clock::now().time_since_epoch().count());
                               ++jobs;
                           } };

        // Issues `count` paced notifies, `pace` apart; returns each job's delay from its notify.
        std::vector<Clock::duration> drive (int count, Clock::duration pace, Clock::time_point first = Clock::now())
        {
            std::vector<Clock::duration> delays;
            auto next = first;
            for (int i = 0; i < count; ++i)
            {
                std::this_thread::sleep_until (next);
                const int before = jobs.load();
                const auto notified = Clock::now();
                thread.notifyPaced();
                if (! eventually ([&] { return jobs.load() > before; }))
                    break;
                delays.push_back (Clock::duration (lastStartNs.load()) - notified.time_since_epoch());
                next += pace;
            }
            return delays;
        }
    };

    Clock::duration median (std::vector<Clock::duration> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? Clock::duration::max() : values[values.size() / 2];
    }
}  // namespace

// A driver that issues jobs at a steady pace, as an audio thread in real time does: the worker
// dozes on its own timer and picks each job up shortly after its notify, so the driver makes the
// wake-up system call only for the first jobs, before the pace is known.
TEST (DspThreadWakeUp, pacedNotifiesFindTheWorkerOnItsOwnTimer)
{
    // A pace long against the driver's own timing jitter (an ordinary thread on a busy machine):
    // a notify that comes a quarter of the pace early for the worker's timer rightly makes the call.
    constexpr int count = 50;
    constexpr auto pace = 10ms;
    PacedWorker worker;
    ASSERT_TRUE (worker.thread.startThread (juce::Thread::Priority::normal));

    const auto delays = worker.drive (count, pace);
    ASSERT_EQ (delays.size(), static_cast<std::size_t> (count)) << "a paced job was never run";
    EXPECT_LE (Access::futexWakeCalls (worker.thread), static_cast<uint64_t> (count / 5)) << "the driver kept making the system call";
    EXPECT_LT (median (delays), std::chrono::microseconds (pace) / DspThread::pacedStartAllowanceDivisor)
        << "the dozing worker starts its jobs late";
    worker.thread.stopThread (1000);
}

// A driver that knows its pace tells the worker ahead of the first job, with the wake-up that
// brings the worker its scheduling: the first jobs need no system call either.
TEST (DspThreadWakeUp, aWorkerToldThePaceKeepsItFromTheFirstJob)
{
    constexpr int count = 5;
    constexpr auto pace = 20ms;
    PacedWorker worker;
    ASSERT_TRUE (worker.thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); }));

    const auto firstJob = Clock::now() + pace;
    worker.thread.expectPacedJobs (DspThread::nowNanoseconds() + std::chrono::nanoseconds (pace).count(),
                                   std::chrono::nanoseconds (pace).count());
    worker.thread.notify();
    ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == 1 && Access::isDozing (worker.thread); }));
    const uint64_t calls = Access::futexWakeCalls (worker.thread);

    const auto delays = worker.drive (count, pace, firstJob);
    ASSERT_EQ (delays.size(), static_cast<std::size_t> (count));
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), calls) << "the first paced jobs made the system call";
    EXPECT_LT (median (delays), std::chrono::microseconds (pace) / DspThread::pacedStartAllowanceDivisor);
    worker.thread.stopThread (1000);
}

// A thread whose jobs come in bursts (the IR updater) lingers after each job, looking for the
// next on its own timer: unhurried notifies within the linger need no system call, and once it
// has passed the worker sleeps and the next one makes the call.
TEST (DspThreadWakeUp, aLingeringWorkerTakesUnhurriedNotifiesWithoutTheSystemCall)
{
    constexpr auto lookStep = 1ms;
    constexpr auto linger = 300ms;
    constexpr auto maxDelay = 5ms;
    constexpr int burst = 10;
    PacedWorker worker;
    worker.thread.setLinger (lookStep, linger);
    ASSERT_TRUE (worker.thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); }));

    worker.thread.notifyUnhurried (maxDelay);
    ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == 1; }));
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), 1u) << "a sleeping worker needs the system call";

    for (int i = 2; i <= burst; ++i)
    {
        std::this_thread::sleep_for (10ms);
        worker.thread.notifyUnhurried (maxDelay);
        ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == i; }));
    }
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), 1u) << "a lingering worker was woken by the system call";

    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); })) << "the worker lingers for ever";
    worker.thread.notifyUnhurried (maxDelay);
    EXPECT_TRUE (eventually ([&] { return worker.jobs.load() == burst + 1; }));
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), 2u);
    worker.thread.stopThread (1000);
}

// Another thread rouses a sleeping worker ahead of its driver (an engine just reset): the driver
// then tells it its pace within the rouse's window without the system call, and the worker keeps
// that pace from the first job. A worker roused but never told sleeps once the window has passed.
TEST (DspThreadWakeUp, aRousedWorkerTakesItsPaceWithoutTheSystemCall)
{
    constexpr auto lookStep = 1ms;
    constexpr auto pace = 20ms;
    constexpr int count = 5;
    PacedWorker worker;
    ASSERT_TRUE (worker.thread.startThread (juce::Thread::Priority::normal));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); }));

    // Long enough for the slowest instrumented build to get to the driver's turn.
    worker.thread.rouse (lookStep, 10s);
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), 1u) << "the rouse had to wake a sleeping worker";
    ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == 1 && Access::isDozing (worker.thread); }));

    const auto firstJob = Clock::now() + pace;
    const int64_t firstJobNs = DspThread::nowNanoseconds() + std::chrono::nanoseconds (pace).count();
    worker.thread.expectPacedJobs (firstJobNs, std::chrono::nanoseconds (pace).count());
    EXPECT_FALSE (worker.thread.notifyToStartBy (firstJobNs)) << "a roused worker needed the system call";
    ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == 2; }));

    const auto delays = worker.drive (count, pace, firstJob);
    ASSERT_EQ (delays.size(), static_cast<std::size_t> (count));
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), 1u) << "the paced jobs after the rouse made the system call";
    EXPECT_LT (median (delays), std::chrono::microseconds (pace) / DspThread::pacedStartAllowanceDivisor);

    // Once it has the pace, the rouse no longer keeps it looking: after the driver stops it sleeps.
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); })) << "the worker looks for ever";

    worker.thread.rouse (lookStep, 50ms);
    ASSERT_TRUE (eventually ([&] { return worker.jobs.load() == count + 3 && Access::isDozing (worker.thread); }));
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); })) << "the rouse never ends";
    EXPECT_TRUE (worker.thread.notifyToStartBy (DspThread::nowNanoseconds() + std::chrono::nanoseconds (1s).count()))
        << "a worker asleep after its rouse was left unwoken";
    worker.thread.stopThread (1000);
}

// A notify that comes early for the worker's timer (a driver running ahead of real time), or after
// the worker has stopped looking (a driver that paused), makes the system call: the job starts at
// once instead of when the worker would have looked.
TEST (DspThreadWakeUp, aPacedNotifyWakesAWorkerThatWouldLookTooLate)
{
    constexpr auto pace = 40ms;
    PacedWorker worker;
    ASSERT_TRUE (worker.thread.startThread (juce::Thread::Priority::normal));
    ASSERT_EQ (worker.drive (4, pace).size(), 4u);

    // Early: the worker dozes until shortly before the next job is due, 40 ms after the last.
    ASSERT_TRUE (eventually ([&] { return Access::isDozing (worker.thread); }));
    uint64_t calls = Access::futexWakeCalls (worker.thread);
    auto delays = worker.drive (1, pace);
    ASSERT_EQ (delays.size(), 1u);
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), calls + 1) << "an early job must wake the dozing worker";
    EXPECT_LT (delays.front(), pace / 2) << "the early job waited for the worker's timer";

    // Paused: after two paces without a job the worker sleeps without a timer.
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (worker.thread); }));
    calls = Access::futexWakeCalls (worker.thread);
    delays = worker.drive (1, pace);
    ASSERT_EQ (delays.size(), 1u);
    EXPECT_EQ (Access::futexWakeCalls (worker.thread), calls + 1) << "a sleeping worker needs the system call";
    worker.thread.stopThread (1000);
}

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
    EXPECT_EQ (Access::futexWakeCalls (thread), 1u) << "a sleeping worker needs the system call";
    ASSERT_TRUE (eventually ([&] { return entered.load(); }));

    for (int i = 0; i < 1000; ++i)
        thread.notify();
    EXPECT_EQ (Access::futexWakeCalls (thread), 1u) << "notifies while the job runs made system calls";

    hold = false;
    ASSERT_TRUE (eventually ([&] { return jobs.load() == 2; })) << "the notifies during the job must merge into one more run";
    ASSERT_TRUE (eventually ([&] { return Access::hasAnnouncedSleep (thread); }));
    thread.notify();
    EXPECT_TRUE (eventually ([&] { return jobs.load() == 3; }));
    EXPECT_EQ (Access::futexWakeCalls (thread), 2u);
    thread.stopThread (1000);
}
