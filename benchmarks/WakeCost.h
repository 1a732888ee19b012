#pragma once

#include <chrono>
#include <cstddef>

// What one hand-over to a sleeping worker costs the audio thread: the wake-up system call that
// this engine (DspThread) and zita-convolver (a semaphore) both make when a block issues a job
// and the worker sleeps. Measured on a DspThread that follows the calling thread's scheduling, as
// the engine's workers do, woken once per `pacing` (a block's duration), so that it sleeps,
// wherever the scheduler put it, at every wake-up. On a virtual machine a wake-up that reaches the
// other core costs an inter-processor interrupt, which can dominate a small block's p99 for every
// engine that hands work to threads; this prints that share beside the table.
//
// Threads: the calling thread (the benchmark's audio thread) only; run it before any load starts.
namespace wake_cost
{
    struct Figures
    {
        double p50Microseconds = 0.0, p90Microseconds = 0.0, p99Microseconds = 0.0;
    };

    Figures measure (std::size_t wakeUps, std::chrono::microseconds pacing);
}  // namespace wake_cost
