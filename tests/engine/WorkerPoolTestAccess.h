#pragma once

#include "DspThreadTestAccess.h"
#include "engine/WorkerPool.h"

// The tests' view of the pool (a friend of it).
struct WorkerPoolTestAccess
{
    // The pool's rule is process-wide: a scheduling test starts from no real-time driver seen.
    static void forgetRealtimeDrivers() { DspThreadTestAccess::forgetRealtimeDrivers (WorkerPool::get().stageScheduling); }
};
