#pragma once

#include "engine/DspThread.h"

#include <chrono>
#include <cstdint>

// The tests' view of a DspThread's insides (a friend of it): the wake-up word and the count of
// wake-ups that made the system call.
struct DspThreadTestAccess
{
    static uint64_t futexWakeCalls (const DspThread& thread) { return thread.futexWakeCalls.load(); }

    // True once the worker has announced that it sleeps: a notify must then make the system call.
    static bool hasAnnouncedSleep (const DspThread& thread) { return thread.wakeWord.load() == DspThread::workerAsleep; }
    // True while the worker dozes on its timer, looking for the next paced job by itself.
    static bool isDozing (const DspThread& thread) { return thread.wakeWord.load() == DspThread::workerDozing; }

    // How long a worker keeps following the same driver without looking again; before startThread.
    static void setDriverRecheckInterval (DspThread& thread, std::chrono::steady_clock::duration interval)
    {
        thread.driverRecheckInterval = interval;
    }
};
