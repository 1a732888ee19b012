#include "DspThreadTestAccess.h"
#include "ThreadScheduling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// A worker that follows a scheduling rule takes, at the start of a job, SCHED_FIFO just below the
// highest real-time priority any of the rule's drivers has had, or else the rule's ordinary nice
// level, stepsBelow ranks lower. Each test drives the worker from threads of its own whose
// scheduling it sets.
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
            int stepsBelow, int ordinaryNiceLevel = 0, const std::function<void()>& onStart = [] {},
            std::chrono::steady_clock::duration recheck = std::chrono::seconds (1))
            : rule (ordinaryNiceLevel),
              thread (
                  "Follower", onStart, [] {},
                  [this]
                  {
                      seen = sched::ofCallingThread();
                      ++jobs;
                  })
        {
            thread.followRule (rule, stepsBelow);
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

        SchedulingRule rule;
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
        int ruleNice, driverNice, stepsBelow, expectedNice;
        juce::Thread::Priority startPriority;  // highest starts a worker at nice -10 where permitted
    };
    [[maybe_unused]] void PrintTo (const OrdinaryCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class DspThreadUnderAnOrdinaryRule : public testing::TestWithParam<OrdinaryCase>
    {};
}  // namespace

// No driver has been real-time: the rule's nice level, whatever the driver's.
TEST_P (DspThreadUnderAnOrdinaryRule, takesTheRulesNiceLevelPlusItsRank)
{
    const auto& test = GetParam();
    Follower follower (test.stepsBelow, test.ruleNice);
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

INSTANTIATE_TEST_SUITE_P (Cases, DspThreadUnderAnOrdinaryRule,
                          testing::Values (OrdinaryCase { "atRankZero", 3, 3, 0, 3, juce::Thread::Priority::normal },
                                           OrdinaryCase { "oneLevelPerRank", 3, 3, 4, 7, juce::Thread::Priority::normal },
                                           OrdinaryCase { "notLoweredByANiceNineteenDriver", 0, 19, 1, 1, juce::Thread::Priority::normal },
                                           OrdinaryCase { "clampedToTheLowestPriority", 17, 17, 5, 19, juce::Thread::Priority::normal },
                                           OrdinaryCase { "comesDownFromANegativeLevel", 0, 0, 1, 1, juce::Thread::Priority::highest }),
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

    RealtimeDrive driveFromRealtimeThread (Follower& follower, int priority = driverFifoPriority)
    {
        RealtimeDrive result;
        onOwnThread (
            [&]
            {
                result.driverIsFifo = sched::setFifo (priority);
                result.driver = sched::ofCallingThread();
                result.seen = follower.drive();
            });
        return result;
    }
}  // namespace

// Where this process may not use SCHED_FIFO the driver stays ordinary, and the worker must then
// keep the ordinary rule.
TEST (DspThreadScheduling, runsJustBelowARealtimeDriverOrElseAtTheOrdinaryLevel)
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
            EXPECT_EQ (seen.niceLevel, std::min (19, test.stepsBelow)) << "steps " << test.stepsBelow;
        }
        follower.thread.stopThread (1000);
    }
}

// A host's low-priority thread (a preview at nice 19, or a lower real-time priority) driving the
// worker after a real-time audio thread leaves it just below the highest: it is never lowered.
TEST (DspThreadScheduling, aLowerPriorityDriverNeverLowersTheWorker)
{
    Follower follower (0);
    ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

    const auto first = driveFromRealtimeThread (follower);
    ASSERT_TRUE (first.driverIsFifo) << "this test needs SCHED_FIFO (it runs as root in CI)";

    sched::Observed afterNiced;
    onOwnThread (
        [&]
        {
            ASSERT_TRUE (sched::setNiceLevel (19));
            afterNiced = follower.drive();
        });
    const auto afterLowerFifo = driveFromRealtimeThread (follower, driverFifoPriority - 10);

    for (const auto& seen : { afterNiced, afterLowerFifo.seen })
    {
        EXPECT_EQ (seen.policy, SCHED_FIFO) << seen;
        EXPECT_EQ (seen.priority, driverFifoPriority - 1) << seen;
    }
    follower.thread.stopThread (1000);
}

// A worker without the right to real-time scheduling stays ordinary, and its jobs still run.
TEST (DspThreadScheduling, staysOrdinaryWhenARealtimeOneIsRefused)
{
    const sched::NoRealtimeLimit noRealtimeLimit;
    bool dropped = false;
    Follower follower (0, 0, [&] { dropped = sched::dropNiceCapability(); });
    ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

    const auto [driverIsFifo, driver, seen] = driveFromRealtimeThread (follower);
    ASSERT_TRUE (dropped);

    EXPECT_EQ (seen.policy, SCHED_OTHER) << seen;
    EXPECT_EQ (seen.niceLevel, 0) << seen;
    follower.thread.stopThread (1000);
}

// The driver's scheduling is looked at again once the recheck interval has passed (a real-time
// broker may promote the audio thread after it started), and at once for a new driver thread.
TEST (DspThreadScheduling, looksAgainAfterTheRecheckIntervalOrForANewDriver)
{
    struct Case
    {
        const char* name;
        std::chrono::steady_clock::duration recheck;
        bool promotionSeen;
    };
    for (const auto& test : { Case { "every job", 0s, true }, Case { "hourly", 1h, false } })
    {
        Follower follower (
            0, 0, [] {}, test.recheck);
        ASSERT_TRUE (follower.thread.startThread (juce::Thread::Priority::normal));

        sched::Observed first, afterPromotion, newDriver;
        bool promoted = false;
        onOwnThread (
            [&]
            {
                first = follower.drive();
                promoted = sched::setFifo (driverFifoPriority - 5);
                afterPromotion = follower.drive();

                // Started while the first driver lives, so that it cannot reuse its thread id.
                onOwnThread (
                    [&]
                    {
                        sched::setFifo (driverFifoPriority);
                        newDriver = follower.drive();
                    });
            });
        ASSERT_TRUE (promoted) << "this test needs SCHED_FIFO (it runs as root in CI)";

        EXPECT_EQ (first.policy, SCHED_OTHER) << test.name;
        EXPECT_EQ (afterPromotion.policy, test.promotionSeen ? SCHED_FIFO : SCHED_OTHER) << test.name;
        if (test.promotionSeen)
        {
            EXPECT_EQ (afterPromotion.priority, driverFifoPriority - 6) << test.name;
        }
        EXPECT_EQ (newDriver.policy, SCHED_FIFO) << test.name;
        EXPECT_EQ (newDriver.priority, driverFifoPriority - 1) << test.name;
        follower.thread.stopThread (1000);
    }
}

TEST (DspThreadScheduling, aWorkerWithoutARuleKeepsItsScheduling)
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
