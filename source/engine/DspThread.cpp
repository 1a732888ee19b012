#include "engine/DspThread.h"

#include "engine/Futex.h"

#include <algorithm>
#include <cerrno>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

namespace
{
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

    // Sets the calling thread's scheduling from the rule's state, stepsBelow ranks below its top,
    // as DspThread.h says. A refused real-time change leaves the thread ordinary.
    void applyRule (int highestRealtimePriority, int ordinaryNiceLevel, int stepsBelow) noexcept
    {
        Scheduling own;
        if (! readScheduling (DspThread::currentThreadId(), own))
            return;

        if (highestRealtimePriority > 0)
        {
            const int priority = std::max (lowestFifoPriority, highestRealtimePriority - 1 - stepsBelow);
            if (own.policy == SCHED_FIFO && own.priority == priority)
                return;
            sched_param param {};
            param.sched_priority = priority;
            if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0)
                return;
        }

        if (isRealtime (own.policy))
        {
            const sched_param ordinary {};
            pthread_setschedparam (pthread_self(), SCHED_OTHER, &ordinary);
        }
        const int niceLevel = std::min (highestNiceLevel, ordinaryNiceLevel + stepsBelow);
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
    followedDriver = 0;  // a restarted worker looks at its driver afresh
    appliedRealtimePriority = ruleNotApplied;
    passOnWakeUp (nullptr);  // running: batches may link through it again
    started.reset();
    if (! worker.startThread (priority))
        return false;
    started.wait (startWaitTimeOutMs);
    return true;
}

pid_t DspThread::currentThreadId() noexcept
{
    thread_local const auto id = static_cast<pid_t> (syscall (SYS_gettid));
    return id;
}

bool DspThread::post() noexcept
{
    // The exchange publishes what the caller stored before it (a job, a batch's chain) with the
    // wake-up.
    return wakeWord.exchange (wakePending, std::memory_order_acq_rel) == workerAsleep;
}

namespace
{
    thread_local uint64_t wakeCallsByThisThread = 0;
}

uint64_t DspThread::wakeCallsMadeByCallingThread() noexcept
{
    return wakeCallsByThisThread;
}

void DspThread::wakeSleeper() noexcept
{
    ++wakeCallsByThisThread;
    wakeCalls.fetch_add (1, std::memory_order_relaxed);
    futex::wakeOne (wakeWord);
}

void DspThread::notify() noexcept
{
    // Only a worker that has announced its sleep needs the system call; one that runs a job (or
    // has a wake-up pending) finds the pending mark when it next looks.
    if (post())
        wakeSleeper();
}

void DspThread::waitForWakeUp() noexcept
{
    // Both moves are read-modify-writes of one word, so they happen in one total order:
    // - a wake-up before the consuming exchange is consumed by it;
    // - one between it and the compare-exchange makes that fail, and the loop consumes it;
    // - one after the compare-exchange sees workerAsleep and wakes the futex, or, if it comes
    //   before FUTEX_WAIT, changes the word so that FUTEX_WAIT returns at once.
    for (;;)
    {
        if (wakeWord.exchange (noWakeUp, std::memory_order_acq_rel) == wakePending)
            break;

        uint32_t expected = noWakeUp;
        if (wakeWord.compare_exchange_strong (expected, workerAsleep, std::memory_order_acq_rel))
        {
            futex::wait (wakeWord, workerAsleep);
            wakeUps.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // A batch woke this thread first: pass the wake-up on (see WakeBatch).
    passOnWakeUp (nullptr);
}

void DspThread::passOnWakeUp (DspThread* replacement) noexcept
{
    DspThread* next = wakeNext.exchange (replacement, std::memory_order_acq_rel);
    if (next != nullptr && next != this)
    {
        next->post();
        next->wakeSleeper();
    }
}

void DspThread::followRuleIfDue() noexcept
{
    if (schedulingRule == nullptr)
        return;

    const pid_t driver = driverThreadId.load (std::memory_order_relaxed);
    const auto now = std::chrono::steady_clock::now();
    if (driver != 0 && (driver != followedDriver || now >= nextDriverCheck))
    {
        followedDriver = driver;
        nextDriverCheck = now + driverRecheckInterval;
        Scheduling driverScheduling;
        if (readScheduling (driver, driverScheduling) && isRealtime (driverScheduling.policy))
            schedulingRule->raise (driverScheduling.priority);
    }

    const int highest = schedulingRule->getHighestRealtimePriority();
    if (highest != appliedRealtimePriority)
    {
        appliedRealtimePriority = highest;
        applyRule (highest, schedulingRule->getOrdinaryNiceLevel(), ruleStepsBelow);
    }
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

    // Drop a wake-up left over from the stop request or from a notify during the last job, and
    // wake the thread a batch linked to this one after its last wait (it would sleep for ever).
    wakeWord.store (noWakeUp, std::memory_order_release);
    passOnWakeUp (this);
    return inTime;
}

void WakeBatch::add (DspThread& thread) noexcept
{
    if (! thread.post())
        return;  // it runs, or a wake-up is on its way: it will see this one

    if (count < sleepers.size())
        sleepers[count++] = &thread;
    else
        thread.wakeSleeper();  // more sleepers than a call ever wakes: this one the plain way
}

void WakeBatch::commit() noexcept
{
    if (count == 0)
        return;
    // The chain is linked whole before any thread of it is woken: a sleeper may return from its
    // wait early (the post in add changed its word before it reached the kernel) and look for its
    // link before that link exists. Every thread of the chain is posted again by the one before
    // it, after all the links are made, so each one finds its link on that wake-up at the latest.
    // A thread that still carries a link of an earlier chain (it woke by itself and slept again
    // before that chain reached it), or that is not running (its mark, see wakeNext), is not
    // linked through: the next one is woken here instead, which is rare.
    // Linked from the end backwards: a thread that woke early may pass its link on at once, and
    // then every link after it must already be there.
    for (std::size_t i = count - 1; i > 0; --i)
    {
        DspThread* none = nullptr;
        if (! sleepers[i - 1]->wakeNext.compare_exchange_strong (none, sleepers[i], std::memory_order_release))
            sleepers[i]->wakeSleeper();
    }
    // Posted again after the links, so that the first thread sees them when it consumes the
    // wake-up (and wakes again if it had consumed the first one already).
    sleepers[0]->post();
    sleepers[0]->wakeSleeper();
    count = 0;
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
    followRuleIfDue();
    onStart();
    started.signal();

    while (! worker.threadShouldExit())
    {
        waitForWakeUp();

        if (worker.threadShouldExit())
            break;

        followRuleIfDue();
        job();
    }

    onStop();
}
