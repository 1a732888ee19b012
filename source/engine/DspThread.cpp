#include "engine/DspThread.h"

#include <linux/futex.h>
#include <xmmintrin.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
static_assert (sizeof (std::atomic<int>) == sizeof (int), "the futex word must be a plain int");

int* futexWord (std::atomic<int>& word) noexcept { return reinterpret_cast<int*> (&word); }
} // namespace

DspThread::DspThread (const juce::String& name,
                      const std::function<void()>& onStartIn,
                      const std::function<void()>& onStopIn,
                      const std::function<void()>& jobIn)
    : onStart (onStartIn), onStop (onStopIn), job (jobIn), worker (name, *this)
{
}

DspThread::~DspThread()
{
    stopThread (-1);
}

bool DspThread::startThread (Priority priority)
{
    if (worker.isThreadRunning())
        return false;

    startPriority = priority;
    return worker.startThread (priority);
}

void DspThread::notify() noexcept
{
    // Only a worker that has announced its sleep needs the system call; one that runs a job (or
    // has a wake-up pending) finds the pending mark when it next looks.
    if (wakeWord.exchange (wakePending, std::memory_order_acq_rel) == workerAsleep)
    {
        futexWakeCalls.fetch_add (1, std::memory_order_relaxed);
        syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

void DspThread::waitForWakeUp() noexcept
{
    // All three moves are read-modify-writes of one word, so they happen in one total order:
    // - a notify before the consuming exchange is consumed by it;
    // - a notify between it and the compare-exchange makes that fail, and the loop consumes it;
    // - a notify after the compare-exchange sees workerAsleep and wakes the futex, or, if it
    //   comes before FUTEX_WAIT, changes the word so that FUTEX_WAIT returns at once.
    for (;;)
    {
        if (wakeWord.exchange (noWakeUp, std::memory_order_acq_rel) == wakePending)
            return;

        int expected = noWakeUp;
        if (wakeWord.compare_exchange_strong (expected, workerAsleep, std::memory_order_acq_rel))
            syscall (SYS_futex, futexWord (wakeWord), FUTEX_WAIT_PRIVATE, workerAsleep, nullptr, nullptr, 0);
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

    // Drop a wake-up left over from the stop request or from a notify during the last job.
    wakeWord.store (noWakeUp, std::memory_order_release);
    return inTime;
}

void DspThread::setCurrentThreadNiceLevel (int niceLevel) noexcept
{
    setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), niceLevel);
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
    constexpr unsigned int flushToZero = 0x8000;      // MXCSR bit 15
    constexpr unsigned int denormalsAreZero = 0x0040;  // MXCSR bit 6
    _mm_setcsr (_mm_getcsr() | flushToZero | denormalsAreZero);
}

void DspThread::run()
{
    disableDenormalsOnCurrentThread();
    applyNiceLevel (startPriority.load());
    onStart();

    while (! worker.threadShouldExit())
    {
        waitForWakeUp();

        if (worker.threadShouldExit())
            break;

        job();
    }

    onStop();
}
