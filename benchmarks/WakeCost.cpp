/*
 * Times how long the calling thread spends in DspThread::notify waking a worker that has slept
 * since the previous wake-up, and returns the 50th, 90th and 99th percentiles in microseconds. The
 * worker's callbacks are empty, so only the hand-over is timed, and the worker is stopped before
 * the samples are sorted.
 */
#include "WakeCost.h"

#include "engine/DspThread.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace wake_cost
{
    namespace
    {
        constexpr int stopTimeOutMs = 1000;

        double percentile (const std::vector<double>& sorted, double p)
        {
            // Nearest rank without interpolation: the index truncates p times (n - 1), so 100
            // samples at 0.99 give index 98; sorted must hold at least one value.
            const auto index = static_cast<std::size_t> (p * static_cast<double> (sorted.size() - 1));
            return sorted[index];
        }
    }  // namespace

    Figures measure (std::size_t wakeUps, std::chrono::microseconds pacing)
    {
        // As a stage worker of rank 0 driven by this thread alone (see WorkerPool).
        SchedulingRule rule (getpriority (PRIO_PROCESS, 0));
        DspThread worker (
            "WakeCostWorker", [] {}, [] {}, [] {});
        worker.followRule (rule, 0);
        worker.publishDriver (DspThread::currentThreadId());
        worker.startThread (DspThread::Priority::normal);

        std::vector<double> microseconds;
        microseconds.reserve (wakeUps);
        for (std::size_t i = 0; i < wakeUps; ++i)
        {
            // Sleeping a block's duration before each notify lets the worker go back to sleep, so
            // every sample pays for a full wake-up.
            std::this_thread::sleep_for (pacing);
            const auto start = std::chrono::steady_clock::now();
            worker.notify();
            const auto end = std::chrono::steady_clock::now();
            microseconds.push_back (std::chrono::duration<double, std::micro> (end - start).count());
        }
        worker.stopThread (stopTimeOutMs);

        std::sort (microseconds.begin(), microseconds.end());
        constexpr double median = 0.5, high = 0.9, tail = 0.99;
        return { percentile (microseconds, median), percentile (microseconds, high), percentile (microseconds, tail) };
    }
}  // namespace wake_cost
