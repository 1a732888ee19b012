#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// A named worker thread that runs onStart once, then job once per wake-up, then onStop once when
// it is asked to end. Wake-ups are one auto-reset event: a notify that arrives while job runs (or
// before onStart has finished) is remembered, and several such notifies merge into one more run.
//
// The event is an atomic flag with a futex rather than the framework's mutex and condition
// variable, so that notify never blocks: the audio thread that wakes a worker must not wait for a
// lock that a preempted worker holds. notify, stopThread and startThread hide the framework's
// functions of the same names; call them through DspThread, not through juce::Thread.
//
// Threads: the owner's thread calls startThread, stopThread and the destructor; notify may come
// from any thread (the audio thread among them) and is wait-free apart from the wake-up system
// call. onStart, job and onStop run on the worker only, one after the other. The three functions
// are set at construction and never change.
class DspThread : public juce::Thread
{
public:
    DspThread (const juce::String& name,
               const std::function<void()>& onStart,
               const std::function<void()>& onStop,
               const std::function<void()>& job);

    // Stops the thread (waiting as long as it takes) before the functions go away.
    ~DspThread() override;

    // Asks the thread to end and waits for it. Unlike juce::Thread::stopThread this never cancels
    // the thread: a cancelled worker could leave FFT plans allocated or a lock held, and its owner
    // would then free storage that the thread still uses. If the thread has not ended after
    // timeOutMilliseconds it keeps waiting until it does, and returns false to tell the caller that
    // the time-out was missed. Wake-ups still pending when the thread has ended are discarded, so
    // a restarted thread does not run a stale job. Returns true when the thread was not running.
    bool stopThread (int timeOutMilliseconds);

    // Starts the thread (nothing happens if it runs) and remembers the priority asked for, which
    // the owner can read back from any thread.
    bool startThread (Priority priority);
    Priority getStartPriority() const noexcept { return startPriority.load(); }

    // Wakes the thread: job runs once more (at once if it waits, else after the current job).
    void notify() noexcept;

    // The first half of stopThread: asks the thread to end and wakes it, without waiting. Lets an
    // owner with several threads ask them all before waiting for each.
    void signalStop();

    void run() override;

    // Sets the Linux nice level of the calling thread (lower runs first). The framework gives
    // every ordinary priority the same level; DspThread maps highest to -10 and high to -5 when it
    // starts, and a user may refine that from onStart. Without the right to raise priority (no
    // CAP_SYS_NICE or RLIMIT_NICE) nothing changes.
    static void setCurrentThreadNiceLevel (int niceLevel) noexcept;

private:
    // Sleeps until a wake-up is pending and consumes it.
    void waitForWakeUp() noexcept;

    const std::function<void()> onStart;
    const std::function<void()> onStop;
    const std::function<void()> job;
    std::atomic<Priority> startPriority { Priority::normal };
    std::atomic<int> wakeUpPending { 0 };  // the futex word: 1 while a wake-up waits to be consumed

    JUCE_DECLARE_NON_COPYABLE (DspThread)
};
