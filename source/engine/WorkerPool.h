#pragma once

#include "engine/SharedWorker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

// The threads that every instance of the process shares, and every rule that spans instances.
//
// Which threads. One stage worker per power of two N from firstStageBlock to lastStageBlock, named
// "FftStage_<N>" (thread names stay within the 15 characters Linux keeps), runs the jobs of every
// engine's threaded stages of block N; one IR builder, "IrUpdater", runs every reverb's IR builds.
// Each is a SharedWorker: it starts with its first client (a stage or a reverb registering on
// prepare) and stops with its last (release); a wake-up lets every client run what it has
// published, and no lock is held across a client's work, so a release never waits for another
// instance's build or job.
//
// Scheduling: one rule, which no caller of lower priority can lower. A stage worker takes
//   SCHED_FIFO at max(1, P - 1 - rank), P being the highest real-time priority that any audio
//   thread driving a stage worker has had since the process started (each worker looks at the
//   thread that calls its stages, see DspThread); while no driver has been real-time, or where
//   real-time scheduling is refused, it takes SCHED_OTHER at the process's nice level (its main
//   thread's when the pool is made) + rank, at most 19.
//   rank is 0 for the first stage block and one more per doubling (rate-monotonic: the shorter
//   the block, the sooner its job is due). So a host's nice-19 preview thread playing one
//   instance leaves the workers of its FIFO audio thread's instances where they were, and a worker
//   never preempts the highest audio thread. The IR builder stays out of the rule: it runs
//   irBuilderNiceSteps nice levels behind the main thread (at most 19), behind the audio threads,
//   whose builds have no deadline.
//
// Waiting for a claimed job: priority inheritance. A stage worker runs every job it claims while
//   holding the stage's futex::PiLock; an audio thread that needs that job waits by taking the
//   lock, and the kernel runs the worker at the waiter's priority until the job is done. That is
//   enough: a thread waits for one job at a time, the job is bounded, and the worker holds no other
//   lock while it runs it, so the boost reaches everything the waiter waits on. (Taking the job
//   over instead would need jobs that can be left half done.)
//
// Lifetime: the pool is made on first use and never destroyed, so no static destructor can stop
//   a worker early: an instance released while static objects are destroyed, or an audio thread
//   still calling after main has returned, finds every worker and its thread object intact.
//   Threads still running at exit end with the process. The plug-in modules are linked so that a
//   host's dlclose leaves them loaded (-z nodelete, cmake/OstrafenPlugin.cmake): their pool then
//   stays reachable, and a module loaded again finds the same pool.
//
// Fork: a forked child has none of its parent's threads. From the fork on (pthread_atfork),
//   hasWorkers is false in the child: attach registers nothing (new stages run inline; offline, a
//   reverb builds on its calling thread), detach returns at once, and a job that a parent's worker
//   had claimed is run again by the thread that needs it (ConvolutionEngineFftStage), so release
//   and exit never wait for a thread that does not exist. In real time the child's reverbs keep the
//   IR they play (their builds would allocate on the audio thread).
//
// Wake-ups: a host call gathers all its wake-ups, stage workers first and the IR builder last,
//   into one WakeBatch: one system call at most, whoever else shares the workers. A worker that
//   stops passes on a batch's link it still holds, and a stopped worker is never linked through,
//   so the next thread of a batch is always woken (DspThread).
//
// Threads: get, stageWorker, irBuilder, hasWorkers and the constants from any thread.
class WorkerPool
{
public:
    static constexpr uint32_t firstStageBlock = 512;
    static constexpr uint32_t lastStageBlock = 16384;
    static constexpr int irBuilderNiceSteps = 5;

    static WorkerPool& get();

    // The worker of stage block `blockSize`, or null for a size it has none for.
    SharedWorker* stageWorker (uint32_t blockSize) noexcept;
    SharedWorker& irBuilder() noexcept { return builder; }

    // False in a forked child of a process whose pool existed at the fork.
    static bool hasWorkers() noexcept { return ! forkedChild.load (std::memory_order_relaxed); }

    // A stage worker's rank in the scheduling rule: 0 for firstStageBlock, one more per doubling.
    static int stageRank (uint32_t blockSize) noexcept;
    // The IR builder's nice level: irBuilderNiceSteps behind the main thread, at most 19.
    static int irBuilderNiceLevel() noexcept;

    WorkerPool (const WorkerPool&) = delete;
    WorkerPool& operator= (const WorkerPool&) = delete;

private:
    friend struct WorkerPoolTestAccess;

    static constexpr std::size_t stageWorkerCount = 6;  // 512 ... 16384
    static_assert ((firstStageBlock << (stageWorkerCount - 1)) == lastStageBlock);

    WorkerPool();
    ~WorkerPool() = default;  // never runs: the pool lives until the process ends
    static void afterForkInChild() noexcept;

    static std::atomic<bool> forkedChild;
    SchedulingRule stageScheduling;
    std::array<std::unique_ptr<SharedWorker>, stageWorkerCount> stages;
    SharedWorker builder;
};
