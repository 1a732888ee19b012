#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <sys/types.h>

// A named worker thread that runs onStart once, then job once per wake-up, then onStop once when
// it is asked to end. Wake-ups are one auto-reset event: a notify that arrives while job runs (or
// before onStart has finished) is remembered, and several such notifies merge into one more run.
//
// The event is an atomic word with a futex rather than the framework's mutex and condition
// variable, so that notify never blocks: the audio thread that wakes a worker must not wait for a
// lock that a preempted worker holds. The worker marks the word before it sleeps, so notify makes
// the wake-up system call only for a worker that sleeps (or is about to): a notify while the job
// runs costs one atomic exchange. The framework's thread is a private member, so that nobody
// can reach its own startThread, stopThread or notify, which would bypass all of this.
//
// Every thread started here flushes denormal floats to zero (FTZ and DAZ) before onStart: a
// decaying tail would otherwise slow each job by orders of magnitude.
//
// A worker can follow the scheduling of the thread that drives it (followDriver, then
// publishDriver from the driving audio thread before a notify, at least whenever that thread is
// new). At the start of a job, when
// the published driver is a thread it has not followed yet, and otherwise at most once per
// driverRecheckInterval, the worker reads the driver's policy, real-time priority and nice level
// from the kernel and sets its own, stepsBelow being its rank among its siblings (0: most urgent):
// - driver SCHED_FIFO or SCHED_RR at priority p: SCHED_FIFO at max(1, p - 1 - stepsBelow), just
//   below the driver, so that the worker wins a core from ordinary work but never from the driver;
// - driver at ordinary scheduling (SCHED_OTHER, or batch or idle) at nice level n: SCHED_OTHER at
//   nice min(19, n + stepsBelow), never ahead of the driver;
// - a change the system refuses (no CAP_SYS_NICE, RLIMIT_RTPRIO or RLIMIT_NICE too low) leaves the
//   worker as it is (ordinary scheduling at the nice level it started with, unless an earlier
//   change succeeded); nothing fails.
// Until its first job with a published driver the worker keeps the scheduling it started with.
// The driver is known by its kernel thread id, and its scheduling comes from the kernel by that
// id, not from pthread_getschedparam, which answers from the C library's copy and misses a change
// that another process made (a real-time broker promoting the audio thread). An id stays a plain
// number after its thread has ended: the kernel then answers that it knows no such thread (the
// worker keeps its scheduling), or, once the id is reused, with another thread's scheduling until
// the driver calls again. Nothing is undefined, unlike a pthread_t of a thread that has ended.
//
// Threads: the owner's thread calls startThread, stopThread, signalStop, followDriver, setLinger
// and the destructor; notify may come from any thread (the audio thread among them) and is wait-free apart
// from the wake-up system call; notifyPaced and publishDriver come from the driving thread (one at
// a time), and notifyPaced is wait-free too, as are notifyUnhurried and notifyToStartBy (any
// thread); rouse may come from any thread; the queries may come from any thread. onStart, job and onStop run on the worker only, one after the other. The three
// functions are set at construction and never change.
class DspThread
{
public:
    using Priority = juce::Thread::Priority;

    DspThread (const juce::String& name, const std::function<void()>& onStart, const std::function<void()>& onStop,
               const std::function<void()>& job);

    // Stops the thread (waiting as long as it takes) before the functions go away.
    ~DspThread();

    // Starts the thread (nothing happens and false is returned if it runs) and remembers the
    // priority asked for, which the owner can read back from any thread. Returns once onStart has
    // run (or after startWaitTimeOutMs), so that a worker is ready for its first wake-up when the
    // owner's first block comes: a busy machine can otherwise leave a new thread unstarted for
    // longer than a short stage's deadline.
    bool startThread (Priority priority);
    static constexpr int startWaitTimeOutMs = 2000;

    // Asks the thread to end and waits for it. It never cancels the thread: a cancelled worker
    // could leave FFT plans allocated or a lock held, and its owner would then free storage that
    // the thread still uses. If the thread has not ended after timeOutMilliseconds it keeps waiting
    // until it does, and returns false to tell the caller that the time-out was missed. Wake-ups
    // still pending when the thread has ended are discarded, so a restarted thread does not run a
    // stale job. Returns true when the thread was not running.
    bool stopThread (int timeOutMilliseconds);

    // The first half of stopThread: asks the thread to end and wakes it, without waiting. Lets an
    // owner with several threads ask them all before waiting for each.
    void signalStop();

    // Wakes the thread: job runs once more (at once if it waits, else after the current job).
    // Makes a system call only when the worker sleeps.
    void notify() noexcept;

    // Wakes the thread for the next job of a periodic stream (a driver that issues jobs at a
    // steady pace in real time), usually without the system call: after such a job the worker
    // dozes on a timer until just after the next one is due, then looks for it at short
    // intervals (see waitForWakeUp), so it picks the job up itself. The call is made only when
    // the worker sleeps without a timer, or its timer is due later than a quarter (pacedStartAllowanceDivisor) of the
    // shorter of the last two intervals between paced notifies (a driver that runs ahead of real
    // time, or one that has just started or paused). Waking an idle core costs the waking thread
    // tens of microseconds on a virtual machine; the worker's own timer costs it nothing. Reads
    // the monotonic clock, in user space on Linux. From one driving thread at a time.
    void notifyPaced() noexcept;
    // Makes the worker, after each job, look for the next wake-up on its own timer every lookStep
    // for up to `linger` before it sleeps without a timer, so that notifyUnhurried needs no system
    // call for a job that comes within that time. For a thread whose jobs come in bursts without a
    // deadline. Before startThread; a zero linger (the default) turns it off.
    void setLinger (std::chrono::nanoseconds lookStep, std::chrono::nanoseconds linger) noexcept
    {
        lingerStepNs = lookStep.count();
        lingerNs = linger.count();
    }
    // Wakes the thread when a start up to maxDelay later will do: no system call when the worker
    // dozes or lingers and will look within maxDelay. Wait-free; reads the monotonic clock.
    void notifyUnhurried (std::chrono::nanoseconds maxDelay) noexcept;

    // Wakes the worker now and makes it look for wake-ups on its own timer every lookStep until
    // `window` from now (or until it is told a pace) before it sleeps without a timer, so that a
    // driver about to start (a reset engine's first blocks) can tell it its schedule with
    // notifyToStartBy and no system call. For a thread other than the driver, which pays the
    // system call here instead; any thread.
    void rouse (std::chrono::nanoseconds lookStep, std::chrono::nanoseconds window) noexcept;
    // Wakes the thread to start by latestStartNs (monotonic nanoseconds) at the latest: no system
    // call when the worker dozes or lingers and will look by then. Returns true when it made the
    // call. Wait-free; any thread.
    bool notifyToStartBy (int64_t latestStartNs) noexcept { return wakeUnlessLookingBy (latestStartNs); }

    // Driving thread, before a notify that wakes the worker ahead of its first paced job: tells it
    // when that job is due and the pace after it (monotonic clock, nanoseconds), so that it dozes
    // until then instead of sleeping, and notifyPaced needs no system call for the first jobs
    // either. A job that comes earlier still gets the call.
    void expectPacedJobs (int64_t firstJobNs, int64_t paceNs) noexcept;
    // The monotonic clock that paces use, in nanoseconds (read in user space).
    static int64_t nowNanoseconds() noexcept;
    // How late a dozing worker may start a paced job, as a share of the pace: a job has one
    // interval to finish, so three quarters of it stay.
    static constexpr int64_t pacedStartAllowanceDivisor = 4;

    // Makes the worker follow the scheduling of its driver, stepsBelow ranks below it (see above).
    // Before startThread; a negative value stops the following (the default).
    void followDriver (int stepsBelow) noexcept { driverStepsBelow.store (stepsBelow, std::memory_order_relaxed); }
    // Driving thread, before notify: records the thread with kernel id `driver` (see
    // currentThreadId) as the driver. No system call: an atomic load, and a store when it has
    // changed.
    void publishDriver (pid_t driver) noexcept
    {
        if (driverThreadId.load (std::memory_order_relaxed) != driver)
            driverThreadId.store (driver, std::memory_order_relaxed);
    }
    // The calling thread's kernel id, asked of the kernel once per thread and then cached.
    static pid_t currentThreadId() noexcept;

    bool isThreadRunning() const { return worker.isThreadRunning(); }
    // True once stopping has been asked for; a long job may poll it to end early.
    bool threadShouldExit() const { return worker.threadShouldExit(); }
    juce::String getThreadName() const { return worker.getThreadName(); }
    Priority getStartPriority() const noexcept { return startPriority.load(); }

    // Sets the Linux nice level of the calling thread (lower runs first). The framework gives
    // every ordinary priority the same level; DspThread maps highest to -10 and high to -5 when it
    // starts, and a user may refine that from onStart. Without the right to raise priority (no
    // CAP_SYS_NICE or RLIMIT_NICE) nothing changes. A worker that follows its driver should start
    // at normal priority, so that it never runs ahead of an ordinary driver.
    static void setCurrentThreadNiceLevel (int niceLevel) noexcept;

    // Sets flush-to-zero and denormals-are-zero for the calling thread's SSE arithmetic.
    static void disableDenormalsOnCurrentThread() noexcept;

private:
    friend struct DspThreadTestAccess;

    class Worker final : public juce::Thread
    {
    public:
        Worker (const juce::String& name, DspThread& ownerToRun) : juce::Thread (name, 0), owner (ownerToRun) {}
        void run() override { owner.run(); }

    private:
        DspThread& owner;
    };

    void run();

    // Sleeps until a wake-up is pending and consumes it; after a paced job, dozes on a timer and
    // looks for the next one as notifyPaced says.
    void waitForWakeUp() noexcept;
    // Worker, after consuming a wake-up: takes in the pace of the notifies behind it.
    void notePace() noexcept;
    // Worker: when its next doze ends (monotonic nanoseconds), or 0 to sleep without a timer.
    int64_t nextDozeEnd() noexcept;
    // Marks a wake-up pending and makes the system call unless the worker will look for it by
    // latestStartNs on its own timer (monotonic nanoseconds). True when it made the call.
    bool wakeUnlessLookingBy (int64_t latestStartNs) noexcept;
    // Worker, after consuming a wake-up: takes in a new rouse.
    void noteRouse() noexcept;
    // Worker, before a job: adopts the driver's scheduling when it is new or the recheck is due.
    void followDriverIfDue() noexcept;

    const std::function<void()> onStart;
    const std::function<void()> onStop;
    const std::function<void()> job;
    std::atomic<Priority> startPriority { Priority::normal };
    // The futex word: noWakeUp, wakePending (a wake-up waits to be consumed), workerAsleep (the
    // worker waits, or is about to, and needs the system call to wake) or workerDozing (it waits
    // until dozeUntil at the latest, and looks for a wake-up then).
    static constexpr int noWakeUp = 0;
    static constexpr int wakePending = 1;
    static constexpr int workerAsleep = 2;
    static constexpr int workerDozing = 3;
    std::atomic<int> wakeWord { noWakeUp };

    // Pacing, written by notifyPaced (the driver) before its exchange of wakeWord, read by the
    // worker after consuming the wake-up: the time of the last paced notify, the interval before
    // it, and their count. Monotonic clock, nanoseconds; 0: none yet.
    std::atomic<int64_t> lastPacedNs { 0 };
    std::atomic<int64_t> lastPacedIntervalNs { 0 };
    std::atomic<uint64_t> pacedCount { 0 };
    // Worker, stored before it announces workerDozing: when its timer is due.
    std::atomic<int64_t> dozeUntilNs { 0 };
    // Worker only: the pace it has seen (0: none, it sleeps without a timer), the time of the job
    // it last ran and the paced count then.
    int64_t workerPaceNs = 0;
    int64_t workerJobIssuedNs = 0;
    uint64_t workerSeenPacedCount = 0;
    // Lingering (setLinger; set before start), and when the worker's last job ended (worker only).
    int64_t lingerStepNs = 0;
    int64_t lingerNs = 0;
    int64_t workerLastJobEndNs = 0;
    // Rousing (rouse): its look step and end, stored before the count, which the wake-up
    // publishes; the worker's copy of the end (0 once a pace has come) and the count it has seen.
    std::atomic<int64_t> rouseStepNs { 0 };
    std::atomic<int64_t> rouseUntilNs { 0 };
    std::atomic<uint64_t> rouseCount { 0 };
    int64_t workerRouseStepNs = 0;
    int64_t workerRousedUntilNs = 0;
    uint64_t workerSeenRouseCount = 0;
    // The shortest pace worth dozing for, and the finest step of the looking that follows the
    // doze: below these the timer costs the worker more than the system call costs the driver.
    static constexpr int64_t shortestDozePaceNs = 200000;
    static constexpr int64_t finestLookStepNs = 50000;
    // The worker first wakes a thirty-second of the pace after the next job is due (one timer
    // wake-up per job when the driver keeps time), then looks every sixteenth, for up to two paces
    // after the last job; then it sleeps without a timer.
    static constexpr int64_t firstLookDelayDivisor = 32;
    static constexpr int64_t lookStepDivisor = 16;
    static constexpr int64_t lookForPaces = 2;
    std::atomic<uint64_t> futexWakeCalls { 0 };  // wake-ups that made the system call (tests read it)
    juce::WaitableEvent started;                 // signalled by the worker after onStart

    // Driver following. 0 is no thread.
    std::atomic<int> driverStepsBelow { -1 };
    std::atomic<pid_t> driverThreadId { 0 };
    std::chrono::steady_clock::duration driverRecheckInterval = std::chrono::seconds (1);  // set before start
    pid_t followedDriver = 0;                                                              // worker only
    std::chrono::steady_clock::time_point nextDriverCheck;                                 // worker only
    Worker worker;

    JUCE_DECLARE_NON_COPYABLE (DspThread)
};
