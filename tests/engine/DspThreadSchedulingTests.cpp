#include "DspThreadTestAccess.h"
#include "ThreadScheduling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// A worker that follows its driver takes the driver's scheduling, stepsBelow ranks lower, at the
// start of a job. Each test drives the worker from a thread of its own whose scheduling it sets.
namespace
{
    using namespace std::chrono_literals;
    using Access = DspThreadTestAccess;
    namespace sched = thread_scheduling;

    constexpr int driverFifoPriority = 20;

    // A following worker whose job records the scheduling it runs with.
    struct Follower
    {
        explicit Follower (
            int stepsBelow, const std::function<void()>& onStart = [] {},
            std::chrono::steady_clock::duration recheck = std::chrono::seconds (1))
            : thread (
                "Follower", onStart, [] {},
                [this]
                {
                    seen = sched::ofCallingThread();
                    ++jobs;
                })
        {
            thread.followDriver (stepsBelow);
            Access::setDriverRecheckInterval (thread, recheck);
        }

        // From the driving thread: one job, and the scheduling it ran with.
        sched::Observed drive()
        {
            const int before = jobs.load();
            thread.publishDriver (DspThread::currentThreadId());
            thread.notify();
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (jobs.load() == before && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (1ms);
            EXPECT_GT (jobs.load(), before) << "the job did not run";
            return seen;
        }

        sched::Observed seen;  // written by the job before it counts itself
        std::atomic<int> jobs { 0 };
        DspThread thread;
    };

    template <typename Fn>
    void onOwnThread (Fn&& fn)
    {
        std::thread driver (std::forward<Fn> (fn));
        driver.join();
    }

    struct OrdinaryCase
    {
        const char* name;
        int driverNice, stepsBelow, expectedNice;
        juce::Thread::Priority startPriority;  // highest starts a worker at nice -10 where permitted
    };
    [[maybe_unused]] void PrintTo (const OrdinaryCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class DspThreadFollowsAnOrdinaryDriver : public testing::TestWithParam<OrdinaryCase>
    {};
}  // namespace

TEST_P (DspThreadFollowsAnOrdinaryDriver, atItsNiceLevelOrBelow)
{
    const auto& test = GetParam();
    Follower follower (test.stepsBelow);
    ASSERT_TRUE (follower.thread.startThread (test.startPriority));

    sched::Observed seen;
    onOwnThread (
        [&]
        {
            ASSERT_TRUE (sched::setNiceLevel (test.driverNice));
            seen = follower.drive();
        });

    EXPECT_EQ (seen.policy, SCHED_OTHER);
    EXPECT_EQ (seen.niceLevel, test.expectedNice) << seen;
    follower.thread.stopThread (1000);
}

INSTANTIATE_TEST_SUITE_P (Cases, DspThreadFollowsAnOrdinaryDriver,
                          testing::Values (OrdinaryCase { "sameLevelAtRankZero", 3, 0, 3, juce::Thread::Priority::normal },
                                           OrdinaryCase { "oneLevelPerRank", 3, 4, 7, juce::Thread::Priority::normal },
                                           OrdinaryCase { "clampedToTheLowestPriority", 17, 5, 19, juce::Thread::Priority::normal },
                                           OrdinaryCase { "comesDownFromANegativeLevel", 0, 1, 1, juce::Thread::Priority::highest }),
                          [] (const testing::TestParamInfo<OrdinaryCase>& caseInfo) { return std::string (caseInfo.param.name); });

namespace
{
    // What a worker does when driven from a new thread that asks for SCHED_FIFO first: whether the
    // driver got it, the driver's scheduling, and the worker's afterwards.
    struct RealtimeDrive
    {
        bool driverIsFifo = false;
        sched::Observed driver, seen;
    };

    RealtimeDrive driveFromRealtimeThread (Follower& follower)
    {
        RealtimeDrive result;
        onOwnThread (
            [&]
            {
                result.driverIsFifo = sched::setFifo (driverFifoPriority);
                result.driver = sched::ofCallingThread();
                result.seen = follower.drive();
            });
        return result;
    }
}  // namespace

// Where this process may not use SCHED_FIFO the driver stays ordinary, and the worker must then
// follow it as an ordinary one.
TEST (DspThreadScheduling, followsARealtimeDriverJustBelowItOrElseAsAnOrdinaryOne)
{
    struct Case
    {
        int stepsBelow, expectedPriority;
    };
    for (const auto& test : { Case { 0, driverFifoPriority - 1 }, Case { 3, driverFifoPriority - 4 }, Case { 40, 1 } })
    {
        Follower follower (test.stepsBelow);
        ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

        const auto [driverIsFifo, driver, seen] = driveFromRealtimeThread (follower);

        if (driverIsFifo)
        {
            EXPECT_EQ (seen.policy, SCHED_FIFO) << "steps " << test.stepsBelow;
            EXPECT_EQ (seen.priority, test.expectedPriority) << "steps " << test.stepsBelow;
        }
        else
        {
            EXPECT_EQ (seen.policy, SCHED_OTHER) << "steps " << test.stepsBelow;
            EXPECT_GE (seen.niceLevel, driver.niceLevel) << "steps " << test.stepsBelow;
        }
        follower.thread.stopThread (1000);
    }
}

// A worker without the right to real-time scheduling keeps what it has, and its jobs still run.
TEST (DspThreadScheduling, keepsItsSchedulingWhenARealtimeOneIsRefused)
{
    const sched::NoRealtimeLimit noRealtimeLimit;
    sched::Observed atStart;  // written by onStart, which runs before the job is counted
    bool dropped = false;
    Follower follower (0,
                       [&]
                       {
                           dropped = sched::dropNiceCapability();
                           atStart = sched::ofCallingThread();
                       });
    ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

    const auto [driverIsFifo, driver, seen] = driveFromRealtimeThread (follower);
    ASSERT_TRUE (dropped);

    EXPECT_EQ (seen.policy, SCHED_OTHER) << seen;
    if (driverIsFifo)
        EXPECT_EQ (seen.niceLevel, atStart.niceLevel) << "the refused change must leave the worker as it was";
    else
        EXPECT_GE (seen.niceLevel, driver.niceLevel);
    follower.thread.stopThread (1000);
}

// The driver's scheduling is looked at again once the recheck interval has passed, and at once for
// a driver thread the worker has not followed yet.
TEST (DspThreadScheduling, looksAgainAfterTheRecheckIntervalOrForANewDriver)
{
    struct Case
    {
        const char* name;
        std::chrono::steady_clock::duration recheck;
        int expectedAfterChange;
    };
    for (const auto& test : { Case { "every job", 0s, 6 }, Case { "hourly", 1h, 3 } })
    {
        Follower follower (
            0, [] {}, test.recheck);
        ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

        sched::Observed first, afterChange, newDriver;
        onOwnThread (
            [&]
            {
                ASSERT_TRUE (sched::setNiceLevel (3));
                first = follower.drive();
                ASSERT_TRUE (sched::setNiceLevel (6));
                afterChange = follower.drive();

                // Started while the first driver lives, so that it cannot reuse its thread handle.
                onOwnThread (
                    [&]
                    {
                        ASSERT_TRUE (sched::setNiceLevel (8));
                        newDriver = follower.drive();
                    });
            });

        EXPECT_EQ (first.niceLevel, 3) << test.name;
        EXPECT_EQ (afterChange.niceLevel, test.expectedAfterChange) << test.name;
        EXPECT_EQ (newDriver.niceLevel, 8) << test.name;
        follower.thread.stopThread (1000);
    }
}

TEST (DspThreadScheduling, aWorkerThatDoesNotFollowKeepsItsScheduling)
{
    sched::Observed seen;
    std::atomic<int> jobs { 0 };
    DspThread thread (
        "Independent", [] {}, [] {},
        [&]
        {
            seen = sched::ofCallingThread();
            ++jobs;
        });
    ASSERT_TRUE (thread.startThread (juce::Thread::Priority::normal));
    const int ownNice = sched::ofCallingThread().niceLevel;  // the worker inherits the starter's

    onOwnThread (
        [&]
        {
            ASSERT_TRUE (sched::setNiceLevel (9));
            thread.publishDriver (DspThread::currentThreadId());
            thread.notify();
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (jobs.load() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (1ms);
        });

    ASSERT_EQ (jobs.load(), 1);
    EXPECT_EQ (seen.niceLevel, ownNice);
    thread.stopThread (1000);
}
