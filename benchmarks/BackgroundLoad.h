#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <pthread.h>

// Busy threads that stand for the other programs of a loaded machine: each spins on integer
// arithmetic at ordinary priority (SCHED_OTHER, nice 0), whatever the policy and nice level of the
// thread that starts them.
//
// Threads: start, stop, cpuSeconds and the getters are called by one controlling thread (the
// benchmark's main thread), which owns the thread list. Each load thread reads the running flag
// and writes only its own Spinner's result and, when its nice level is refused, niceZero.
class BackgroundLoad
{
public:
    explicit BackgroundLoad (int threadCount);
    ~BackgroundLoad() { stop(); }
    BackgroundLoad (const BackgroundLoad&) = delete;
    BackgroundLoad& operator= (const BackgroundLoad&) = delete;

    int getThreadCount() const noexcept { return static_cast<int> (spinners.size()); }

    // Starts every thread (nothing when the count is zero); false, with none left running, when
    // one cannot be created.
    bool start();
    void stop();  // tolerates threads never started

    // CPU time the running load threads have used since they started, in seconds: the benchmark
    // subtracts it from the process's CPU time.
    double cpuSeconds() const;

    // False once a load thread could not set its nice level to 0 (a run under `nice` without the
    // right to raise priority): the load then runs at the inherited level.
    bool allAtNiceZero() const noexcept { return niceZero.load(); }

private:
    struct alignas (64) Spinner
    {
        BackgroundLoad* owner = nullptr;
        pthread_t thread {};
        bool started = false;
        std::atomic<uint64_t> result { 0 };  // published, so the arithmetic cannot be removed
    };

    static void* spin (void* spinner);

    std::vector<std::unique_ptr<Spinner>> spinners;
    std::atomic<bool> running { false };
    std::atomic<bool> niceZero { true };
};
