#include "engine/DspThread.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>

#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace
{
    static_assert (sizeof (std::atomic<int>) == sizeof (int), "the futex word must be a plain int");

    int* futexWord (std::atomic<int>& word) noexcept
    {
        return reinterpret_cast<int*> (&word);
    }

    constexpr int64_t nanosecondsPerSecond = 1000000000;

    // CLOCK_MONOTONIC, which the futex's absolute time-outs use; read in user space (vDSO).
    int64_t monotonicNanoseconds() noexcept
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return static_cast<int64_t> (now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
    }

    constexpr int highestNiceLevel = 19;   // the last an ordinary thread can take
    constexpr int lowestFifoPriority = 1;  // the last a real-time thread can take

    struct Scheduling
    {
        int policy = SCHED_OTHER;
        int priority = 0;  // real-time policies only
        int niceLevel = 0;
    };

    bool isRealtime (int policy) noexcept
    {
        return policy == SCHED_FIFO || policy == SCHED_RR;
    }

    bool readScheduling (pid_t threadId, Scheduling& result) noexcept
    {
        const int policy = sched_getscheduler (threadId);
        sched_param param {};
        if (policy < 0 || sched_getparam (threadId, &param) != 0)
            return false;

        errno = 0;
        const int niceLevel = getpriority (PRIO_PROCESS, static_cast<id_t> (threadId));
        if (niceLevel == -1 && errno != 0)
            return false;

        result = { policy & ~SCHED_RESET_ON_FORK, param.sched_priority, niceLevel };
        return true;
    }

    // Sets the calling thread's scheduling stepsBelow ranks below the driver's, as DspThread.h says.
    // Every refused change leaves the thread as it is.
    void followScheduling (const Scheduling& driver, int stepsBelow) noexcept
    {
        const pid_t self = DspThread::currentThreadId();
        Scheduling own;
        if (! readScheduling (self, own))
            return;

        if (isRealtime (driver.policy))
        {
            const int priority = std::max (lowestFifoPriority, driver.priority - 1 - stepsBelow);
            if (own.policy != SCHED_FIFO || own.priority != priority)
            {
                sched_param param {};
                param.sched_priority = priority;
                pthread_setschedparam (pthread_self(), SCHED_FIFO, &param);
            }
            return;
        }

        if (isRealtime (own.policy))
        {
            const sched_param ordinary {};
            pthread_setschedparam (pthread_self(), SCHED_OTHER, &ordinary);
        }

        const int niceLevel = std::min (highestNiceLevel, driver.niceLevel + stepsBelow);
        if (own.niceLevel != niceLevel)
            DspThread::setCurrentThreadNiceLevel (niceLevel);
    }
}  // namespace

DspThread::DspThread (const juce::String& name, const std::function<void()>& onStartIn, const std::function<void()>& onStopIn,
                      const std::function<void()>& jobIn)
    : onStart (onStartIn), onStop (onStopIn), job (jobIn), worker (name, *this)
{}

DspThread::~DspThread()
{
    stopThread (-1);
}

bool DspThread::startThread (Priority priority)
{
    if (worker.isThreadRunning())
        return false;

    startPriority = priority;
    followedDriver = 0;  // a restarted worker follows its driver afresh
    // ... and learns the pace afresh.
    lastPacedNs = 0;
    lastPacedIntervalNs = 0;
    pacedCount = 0;
    workerSeenPacedCount = 0;
    workerPaceNs = 0;
    workerLastJobEndNs = 0;
    workerSeenRouseCount = rouseCount.load();  // ... and is roused afresh
    workerRousedUntilNs = 0;
    started.reset();
    if (! worker.startThread (priority))
        return false;
    started.wait (startWaitTimeOutMs);
    return true;
}

void DspThread::notify() noexcept
{
    // Only a worker that has announced its sleep (or doze) needs the system call; one that runs a
    // job (or has a wake-up pending) finds the pending mark when it next looks.
    wakeUnlessLookingBy (std::numeric_limits<int64_t>::min());
}

void DspThread::notifyPaced() noexcept
{
    const int64_t now = monotonicNanoseconds();
    const int64_t last = lastPacedNs.load (std::memory_order_relaxed);
    const int64_t interval = last > 0 ? now - last : 0;
    const int64_t intervalBefore = lastPacedIntervalNs.load (std::memory_order_relaxed);
    const int64_t allowance = std::min (interval, intervalBefore) / pacedStartAllowanceDivisor;
    lastPacedIntervalNs.store (interval, std::memory_order_relaxed);
    lastPacedNs.store (now, std::memory_order_relaxed);
    pacedCount.store (pacedCount.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);

    wakeUnlessLookingBy (now + allowance);
}

void DspThread::notifyUnhurried (std::chrono::nanoseconds maxDelay) noexcept
{
    wakeUnlessLookingBy (monotonicNanoseconds() + maxDelay.count());
}

bool DspThread::wakeUnlessLookingBy (int64_t latestStartNs) noexcept
{
    // The exchange publishes what the caller stored before it (the pace) with the wake-up, and
    // reads (acquire) the doze's end that the worker stored before it announced the doze.
    const int previous = wakeWord.exchange (wakePending, std::memory_order_acq_rel);
    if (previous == workerAsleep || (previous == workerDozing && dozeUntilNs.load (std::memory_order_relaxed) > latestStartNs))
    {
        futexWakeCalls.fetch_add (1, std::memory_order_relaxed);
        syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        return true;
    }
    return false;
}

void DspThread::rouse (std::chrono::nanoseconds lookStep, std::chrono::nanoseconds window) noexcept
{
    rouseStepNs.store (lookStep.count(), std::memory_order_relaxed);
    rouseUntilNs.store (monotonicNanoseconds() + window.count(), std::memory_order_relaxed);
    rouseCount.fetch_add (1, std::memory_order_relaxed);
    notify();
}

void DspThread::expectPacedJobs (int64_t firstJobNs, int64_t paceNs) noexcept
{
    // As if a paced notify had come one pace before the first job, after one at the same pace.
    lastPacedIntervalNs.store (paceNs, std::memory_order_relaxed);
    lastPacedNs.store (firstJobNs - paceNs, std::memory_order_relaxed);
    pacedCount.store (pacedCount.load (std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

int64_t DspThread::nowNanoseconds() noexcept
{
    return monotonicNanoseconds();
}

pid_t DspThread::currentThreadId() noexcept
{
    thread_local const auto id = static_cast<pid_t> (syscall (SYS_gettid));
    return id;
}

void DspThread::followDriverIfDue() noexcept
{
    const int stepsBelow = driverStepsBelow.load (std::memory_order_relaxed);
    const pid_t driver = driverThreadId.load (std::memory_order_relaxed);
    if (stepsBelow < 0 || driver == 0)
        return;

    const auto now = std::chrono::steady_clock::now();
    if (driver == followedDriver && now < nextDriverCheck)
        return;

    followedDriver = driver;
    nextDriverCheck = now + driverRecheckInterval;

    Scheduling driverScheduling;
    if (readScheduling (driver, driverScheduling))
        followScheduling (driverScheduling, stepsBelow);
}

void DspThread::waitForWakeUp() noexcept
{
    // All three moves are read-modify-writes of one word, so they happen in one total order:
    // - a notify before the consuming exchange is consumed by it;
    // - a notify between it and the compare-exchange makes that fail, and the loop consumes it;
    // - a notify after the compare-exchange sees workerAsleep and wakes the futex, or, if it
    //   comes before FUTEX_WAIT, changes the word so that FUTEX_WAIT returns at once.
    // A doze is the same with workerDozing and a time-out, after which the loop looks again.
    for (;;)
    {
        if (wakeWord.exchange (noWakeUp, std::memory_order_acq_rel) == wakePending)
        {
            noteRouse();
            notePace();
            return;
        }

        int expected = noWakeUp;
        const int64_t dozeEnd = nextDozeEnd();
        if (dozeEnd == 0)
        {
            if (wakeWord.compare_exchange_strong (expected, workerAsleep, std::memory_order_acq_rel))
                syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAIT_PRIVATE, workerAsleep, nullptr, nullptr, 0);
            continue;
        }

        dozeUntilNs.store (dozeEnd, std::memory_order_relaxed);
        if (wakeWord.compare_exchange_strong (expected, workerDozing, std::memory_order_acq_rel))
        {
            const timespec end { static_cast<time_t> (dozeEnd / nanosecondsPerSecond), static_cast<long> (dozeEnd % nanosecondsPerSecond) };
            syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAIT_BITSET_PRIVATE, workerDozing, &end, nullptr, FUTEX_BITSET_MATCH_ANY);
        }
    }
}

void DspThread::notePace() noexcept
{
    // A plain notify leaves the pace as it was: the next paced job is still due when it was.
    const uint64_t count = pacedCount.load (std::memory_order_relaxed);
    if (count == workerSeenPacedCount)
        return;

    workerSeenPacedCount = count;
    workerJobIssuedNs = lastPacedNs.load (std::memory_order_relaxed);
    const int64_t interval = lastPacedIntervalNs.load (std::memory_order_relaxed);
    workerPaceNs = interval >= shortestDozePaceNs ? interval : 0;
    // The driver has taken over: a rouse waited for this.
    workerRousedUntilNs = 0;
}

void DspThread::noteRouse() noexcept
{
    const uint64_t count = rouseCount.load (std::memory_order_relaxed);
    if (count == workerSeenRouseCount)
        return;

    workerSeenRouseCount = count;
    workerRouseStepNs = rouseStepNs.load (std::memory_order_relaxed);
    workerRousedUntilNs = rouseUntilNs.load (std::memory_order_relaxed);
    // A pace from before the rouse belongs to a driver that has since stopped (a reset engine).
    workerPaceNs = 0;
}

int64_t DspThread::nextDozeEnd() noexcept
{
    const int64_t now = monotonicNanoseconds();

    if (workerPaceNs != 0)
    {
        if (now < workerJobIssuedNs + lookForPaces * workerPaceNs)
        {
            const int64_t firstLook = workerJobIssuedNs + workerPaceNs + workerPaceNs / firstLookDelayDivisor;
            if (now < firstLook)
                return firstLook;
            return now + std::max (finestLookStepNs, workerPaceNs / lookStepDivisor);
        }
        workerPaceNs = 0;  // the driver has paused or stopped: sleep until it notifies
    }

    if (now < workerRousedUntilNs)
        return now + std::max (finestLookStepNs, workerRouseStepNs);
    if (lingerNs > 0 && now < workerLastJobEndNs + lingerNs)
        return now + std::max (finestLookStepNs, lingerStepNs);
    return 0;
}

void DspThread::signalStop()
{
    if (worker.isThreadRunning())
    {
        worker.signalThreadShouldExit();
        notify();
    }
}

bool DspThread::stopThread (int timeOutMilliseconds)
{
    if (! worker.isThreadRunning())
        return true;

    signalStop();
    const bool inTime = worker.waitForThreadToExit (timeOutMilliseconds);

    if (! inTime)
        worker.waitForThreadToExit (-1);

    // Drop a wake-up left over from the stop request or from a notify during the last job.
    wakeWord.store (noWakeUp, std::memory_order_release);
    return inTime;
}

void DspThread::setCurrentThreadNiceLevel (int niceLevel) noexcept
{
    setpriority (PRIO_PROCESS, static_cast<id_t> (currentThreadId()), niceLevel);
}

namespace
{
    // The framework runs every ordinary priority at the same Linux nice level; the two upper
    // levels get one of their own, so that a worker with a deadline wins a core from ordinary
    // work. It stays a normal (not real-time) thread.
    void applyNiceLevel (juce::Thread::Priority priority)
    {
        if (priority == juce::Thread::Priority::highest)
            DspThread::setCurrentThreadNiceLevel (-10);
        else if (priority == juce::Thread::Priority::high)
            DspThread::setCurrentThreadNiceLevel (-5);
    }
}

void DspThread::disableDenormalsOnCurrentThread() noexcept
{
    constexpr unsigned int flushToZero = 0x8000;       // MXCSR bit 15
    constexpr unsigned int denormalsAreZero = 0x0040;  // MXCSR bit 6
    _mm_setcsr (_mm_getcsr() | flushToZero | denormalsAreZero);
}

void DspThread::run()
{
    disableDenormalsOnCurrentThread();
    applyNiceLevel (startPriority.load());
    onStart();
    started.signal();

    while (! worker.threadShouldExit())
    {
        waitForWakeUp();

        if (worker.threadShouldExit())
            break;

        followDriverIfDue();
        job();
        if (lingerNs > 0)
            workerLastJobEndNs = monotonicNanoseconds();
    }

    onStop();
}
