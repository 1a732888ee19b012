#pragma once

#include "engine/DspThread.h"

#include <chrono>
#include <cstdint>

// The tests' view of a DspThread's insides (a friend of it): the wake-up word and the counts of
// wake-up system calls and of wake-ups from sleep.
struct DspThreadTestAccess
{
    // System calls made to wake this thread, by any thread.
    static uint64_t wakeCalls (const DspThread& thread) { return thread.wakeCalls.load(); }
    // Wake-up system calls the calling thread has made, to any DspThread.
    static uint64_t wakeCallsMadeHere() { return DspThread::wakeCallsMadeByCallingThread(); }
    // Times the thread has come back from its sleep.
    static uint64_t wakeUps (const DspThread& thread) { return thread.wakeUps.load(); }

    // True once the worker has announced that it sleeps: a wake-up must then make the system call.
    static bool hasAnnouncedSleep (const DspThread& thread) { return thread.wakeWord.load() == DspThread::workerAsleep; }

    // How long a worker keeps looking at the same driver without looking again; before startThread.
    static void setDriverRecheckInterval (DspThread& thread, std::chrono::steady_clock::duration interval)
    {
        thread.driverRecheckInterval = interval;
    }

    // What a batch's commit does to a sleeper that it adds and links behind `from`, at the moment
    // the race leaves it: the sleeper's wake-up is marked pending and the link is made.
    static void linkPendingWakeUp (DspThread& from, DspThread& sleeper)
    {
        sleeper.post();
        from.wakeNext.store (&sleeper);
    }

    // Forgets every real-time driver a rule has seen (the rule is process-wide for the pool).
    static void forgetRealtimeDrivers (SchedulingRule& rule) { rule.highestRealtime.store (0); }
};
