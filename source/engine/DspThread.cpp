#include "engine/DspThread.h"

#include <algorithm>
#include <cerrno>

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
    wakeNext.store (nullptr, std::memory_order_relaxed);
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
    syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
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

        int expected = noWakeUp;
        if (wakeWord.compare_exchange_strong (expected, workerAsleep, std::memory_order_acq_rel))
        {
            syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAIT_PRIVATE, workerAsleep, nullptr, nullptr, 0);
            wakeUps.fetch_add (1, std::memory_order_relaxed);
        }
    }

    // A batch woke this thread first: pass the wake-up on (see WakeBatch).
    if (DspThread* next = wakeNext.exchange (nullptr, std::memory_order_acq_rel))
    {
        next->post();
        next->wakeSleeper();
    }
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
    // before that chain reached it) is woken here instead of being linked, which is rare.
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
    onStart();
    started.signal();

    while (! worker.threadShouldExit())
    {
        waitForWakeUp();

        if (worker.threadShouldExit())
            break;

        followDriverIfDue();
        job();
    }

    onStop();
}
