#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include <sys/types.h>

class WakeBatch;

// The scheduling that a group of workers shares (see DspThread and WorkerPool): the highest
// real-time priority any of their drivers has had, and the ordinary nice level they take while
// none has been real-time. Threads: raise from the workers; the queries from any thread.
class SchedulingRule
{
public:
    explicit SchedulingRule (int ordinaryNiceLevelIn) noexcept : ordinaryNiceLevel (ordinaryNiceLevelIn) {}

    // A driver's real-time priority (0 for an ordinary driver): kept if it is the highest yet.
    void raise (int realtimePriority) noexcept
    {
        int seen = highestRealtime.load (std::memory_order_relaxed);
        while (realtimePriority > seen && ! highestRealtime.compare_exchange_weak (seen, realtimePriority, std::memory_order_relaxed))
        {}
    }
    int getHighestRealtimePriority() const noexcept { return highestRealtime.load (std::memory_order_relaxed); }
    int getOrdinaryNiceLevel() const noexcept { return ordinaryNiceLevel; }

private:
    friend struct DspThreadTestAccess;
    std::atomic<int> highestRealtime { 0 };
    const int ordinaryNiceLevel;
};

// A named worker thread that runs onStart once, then job once per wake-up, then onStop once when
// it is asked to end. Wake-ups are one auto-reset event: a wake-up that arrives while job runs (or
// before onStart has finished) is remembered, and several such wake-ups merge into one more run.
//
// The event is an atomic word with a futex rather than the framework's mutex and condition
// variable, so that waking never blocks: the audio thread that wakes a worker must not wait for a
// lock that a preempted worker holds. The worker marks the word before it sleeps, so a wake-up
// makes the system call only for a worker that sleeps: for one that runs it costs one atomic
// exchange. A sleeping worker costs nothing: no timer, no polling. The framework's thread is a
// private member, so that nobody can reach its own startThread, stopThread or notify, which would
// bypass all of this.
//
// Every thread started here flushes denormal floats to zero (FTZ and DAZ) before onStart: a
// decaying tail would otherwise slow each job by orders of magnitude.
//
// A worker can take its scheduling from a SchedulingRule that it shares with its siblings
// (followRule, then publishDriver from each driving audio thread). At the start of a job, when the
// published driver is a thread it has not looked at yet, and otherwise at most once per
// driverRecheckInterval, the worker reads the driver's policy and real-time priority from the
// kernel by its kernel thread id and reports them to the rule, which remembers the highest
// real-time priority any driver has had. Whenever that has changed (and when it starts) the worker
// sets its own scheduling from it, stepsBelow being its rank among its siblings (0: most urgent):
// - some driver has had SCHED_FIFO or SCHED_RR at priority p (the highest such p): SCHED_FIFO at
//   max(1, p - 1 - stepsBelow), just below it, so that the worker wins a core from ordinary work
//   but never from that driver;
// - none has: SCHED_OTHER at the rule's ordinary nice level + stepsBelow (at most 19).
// So a later driver of lower priority (a nice-19 preview thread) never lowers a worker. A change
// the system refuses (no CAP_SYS_NICE, RLIMIT_RTPRIO or RLIMIT_NICE too low) leaves the worker
// ordinary, as it was; nothing fails. A kernel thread id stays a plain number after its thread has
// ended: the kernel then answers that it knows no such thread, or, once the id is reused, with
// another thread's scheduling, which can only raise the rule as a real driver could. The kernel is
// asked rather than pthread_getschedparam, which answers from the C library's copy and misses a
// change that another process made (a real-time broker promoting the audio thread).
//
// Threads: the owner's thread calls startThread, stopThread, signalStop, followRule and the
// destructor; notify and WakeBatch::add may come from any thread (the audio thread among them)
// and are wait-free apart from the wake-up system call; publishDriver comes from the driving
// thread; the queries from any thread. onStart, job and onStop run on the worker only, one after
// the other. The three functions are set at construction and never change.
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
    // owner's first block comes.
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

    // Wakes the thread: job runs once more (at once if it sleeps, else after the current job).
    // Makes the system call only when the worker sleeps. For the audio thread, WakeBatch gathers
    // a call's wake-ups into one system call at most.
    void notify() noexcept;

    // Makes the worker take its scheduling from `rule`, stepsBelow ranks below its top (see above);
    // the rule must outlive the thread. Before startThread; without it the worker keeps its own.
    void followRule (SchedulingRule& rule, int stepsBelow) noexcept
    {
        schedulingRule = &rule;
        ruleStepsBelow = stepsBelow;
    }
    // Driving thread: records the thread with kernel id `driver` (see currentThreadId) as the
    // driver. No system call: an atomic load, and a store when it has changed.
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
    // CAP_SYS_NICE or RLIMIT_NICE) nothing changes. A worker that follows a rule takes the rule's
    // scheduling when it starts, whatever it was started with.
    static void setCurrentThreadNiceLevel (int niceLevel) noexcept;

    // Sets flush-to-zero and denormals-are-zero for the calling thread's SSE arithmetic.
    static void disableDenormalsOnCurrentThread() noexcept;

private:
    friend class WakeBatch;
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

    // Marks a wake-up pending; true when the worker sleeps and needs the system call to see it.
    bool post() noexcept;
    // The system call that wakes a sleeping worker.
    void wakeSleeper() noexcept;
    // Wake-up system calls the calling thread has made (tests read it).
    static uint64_t wakeCallsMadeByCallingThread() noexcept;
    // Sleeps until a wake-up is pending and consumes it; then wakes the next thread of the batch
    // that woke this one, if any.
    void waitForWakeUp() noexcept;
    // Wakes the thread a batch linked to this one, if any, and leaves `replacement` as the link.
    void passOnWakeUp (DspThread* replacement) noexcept;
    // Worker, before a job: reports the driver to the rule when it is new or the recheck is due,
    // and applies the rule when it has changed.
    void followRuleIfDue() noexcept;

    const std::function<void()> onStart;
    const std::function<void()> onStop;
    const std::function<void()> job;
    std::atomic<Priority> startPriority { Priority::normal };
    // The futex word: noWakeUp, wakePending (a wake-up waits to be consumed) or workerAsleep (the
    // worker waits, or is about to, and needs the system call to wake).
    static constexpr uint32_t noWakeUp = 0;
    static constexpr uint32_t wakePending = 1;
    static constexpr uint32_t workerAsleep = 2;
    std::atomic<uint32_t> wakeWord { noWakeUp };
    // A WakeBatch's chain: the next sleeping thread that this one wakes once it is awake. A thread
    // that is not running holds itself there (no thread links to itself), so that no batch links
    // through it: the batch then wakes the next thread itself (see commit). A thread that stops
    // passes on a link it still holds.
    std::atomic<DspThread*> wakeNext { this };
    std::atomic<uint64_t> wakeCalls { 0 };  // system calls made to wake this thread (tests read it)
    std::atomic<uint64_t> wakeUps { 0 };    // times this thread has woken from its sleep (tests read it)
    juce::WaitableEvent started;            // signalled by the worker after onStart

    // Scheduling (see above). 0 is no thread.
    SchedulingRule* schedulingRule = nullptr;  // set before start
    int ruleStepsBelow = 0;                    // set before start
    std::atomic<pid_t> driverThreadId { 0 };
    std::chrono::steady_clock::duration driverRecheckInterval = std::chrono::seconds (1);  // set before start
    pid_t followedDriver = 0;                                                              // worker only
    std::chrono::steady_clock::time_point nextDriverCheck;                                 // worker only
    static constexpr int ruleNotApplied = -1;
    int appliedRealtimePriority = ruleNotApplied;  // worker only: the rule's state it last applied
    Worker worker;

    JUCE_DECLARE_NON_COPYABLE (DspThread)
};

// The wake-ups of one host call, with one system call at most: add marks each thread's wake-up
// pending (a thread that runs sees it with no system call); of the threads that sleep, commit
// wakes the first added by the system call, and each woken thread wakes the next before it runs
// its job, so the other system calls are made by the workers, not by the audio thread. Add the
// most urgent thread first. Jobs that the call issues are not needed before its end (see
// ConvolutionEngine), so waking at the end costs no time that matters.
//
// Threads: one thread (the audio thread) owns a batch, which lives for one call. Other audio
// threads may add the same threads to their own batches meanwhile (the workers are shared, see
// SharedWorker): of all the posts made while a thread sleeps, exactly one sees it asleep (the
// exchange in post), so each sleep is answered by one batch alone (a link left from an earlier
// chain is handled as commit says).
class WakeBatch
{
public:
    WakeBatch() = default;
    ~WakeBatch() { commit(); }
    WakeBatch (const WakeBatch&) = delete;
    WakeBatch& operator= (const WakeBatch&) = delete;

    void add (DspThread& thread) noexcept;
    // Makes the one system call (if any thread sleeps) and empties the batch.
    void commit() noexcept;

private:
    // More than an engine's stages and a reverb's updater; a call that wakes more sleepers wakes
    // the rest with a system call each.
    static constexpr std::size_t maxSleepers = 16;
    std::array<DspThread*, maxSleepers> sleepers {};
    std::size_t count = 0;
};
