#pragma once

#include "engine/FftStageJobs.h"
#include "engine/Futex.h"
#include "engine/SharedWorker.h"

#include <array>
#include <atomic>
#include <cstdint>

struct ConvolutionEngineTestAccess;

// A threaded delayed stage's jobs: the audio thread publishes them as numbered jobs (a block job,
// or the recomputation an IR change asks for) with a release store and a wake-up of the stage's
// shared worker (gathered with the call's others, see WakeBatch). Whoever runs a job first claims
// it (a compare-exchange of the claim count), and only the oldest job not completed can be claimed,
// so jobs run one at a time and in order. When a result is due (block n's job at the start of
// block n + 2, a change's recomputation when its set becomes audible) and its job is not complete:
// - no worker has started it: the audio thread claims it and runs it itself;
// - the worker runs it: the audio thread waits for that one job (waitForCompletion), the worker
//   running it at the waiter's priority meanwhile (priority inheritance, see WorkerPool); the
//   simplest way to keep the output exact.
// So nothing is ever dropped; both cases count as an overrun in real time. A threaded stage's block
// is at least the host's longest call (ConvolutionEngineFftStage::shortestThreadedBlock), so in
// real time no single call both issues a block job and needs its result. In non-realtime mode the
// same path makes renders exact and repeatable.
//
// Threads: attach and detach on the engine's preparing thread; the FftStageJobs calls on the audio
// thread (reset on the preparing thread while nobody calls process); runPendingWork on the worker.
// The audio thread owns the job descriptors it has not published and writes jobsIssued; the thread
// that has claimed a job runs it (FftStageWork) and writes jobsCompleted.
class FftStageJobQueue final : public FftStageJobs, private SharedWorker::Client
{
public:
    // work: what the jobs do; overrunCounter: the owner's count of overruns, which this queue's are
    // added to.
    FftStageJobQueue (FftStageWork& work, std::atomic<uint64_t>& overrunCounter) : stageWork (work), overruns (overrunCounter) {}
    FftStageJobQueue (const FftStageJobQueue&) = delete;
    FftStageJobQueue& operator= (const FftStageJobQueue&) = delete;

    // Registers with `sharedWorker` (which starts with its first client): false when it could not
    // start (the queue is then detached).
    bool attach (SharedWorker& sharedWorker);
    // Unregisters from the worker (which stops with its last client), waiting for a job the worker
    // runs; the jobs left are run by the audio thread (finishAll, reset). The queue still wakes the
    // worker for the jobs it issues, which is harmless: the worker objects live as long as the
    // process (WorkerPool) and a wake-up finds no client here.
    void detach();
    // Detaches and forgets the worker (preparing thread).
    void release()
    {
        detach();
        worker = nullptr;
    }
    // The worker's thread while attached, or after detach; null before attach and after release.
    const DspThread* getThread() const noexcept { return worker != nullptr ? &worker->getThread() : nullptr; }
    // Audio thread: names the thread that calls process (kernel id `driver`) as the worker's
    // driver (no system call). The worker takes on the driver's scheduling at its next wake-up.
    void publishDriver (pid_t driver) noexcept;

    void issueBlock (const FftStageJob& job, WakeBatch& wakeUps) override;
    void issueRecompute (const FftStageJob& job, WakeBatch& wakeUps) override;
    void completeBlockJob (uint64_t block, bool nonRealtime, WakeBatch& wakeUps) override;
    void completeRecompute (bool nonRealtime, WakeBatch& wakeUps) override;
    void runDueSteps (uint32_t) override {}
    void dropSet (uint8_t) noexcept override {}
    uint64_t getJobsIssued() const noexcept override { return issuedCount; }
    bool hasCompleted (uint64_t count) const noexcept override { return jobsCompleted.load (std::memory_order_acquire) >= count; }
    bool isIdle() const noexcept override { return hasCompleted (issuedCount); }
    void finishAll (WakeBatch& wakeUps) override { finishJobs (issuedCount, wakeUps); }
    void reset() override;

private:
    friend struct ConvolutionEngineTestAccess;

    // Jobs not completed at once: at most the two latest block jobs and one recomputation (the
    // owner starts a change only once the jobs of the last one have completed); one to spare.
    static constexpr uint64_t jobSlots = 4;

    // Publishes a job and returns how many jobs have been issued, this one included.
    uint64_t issue (const FftStageJob& job, WakeBatch& wakeUps);
    bool claimJob (uint64_t job) noexcept;
    void runJob (uint64_t job);
    void waitForCompletion (uint64_t job);
    void finishJobs (uint64_t count, WakeBatch& wakeUps);
    // Completes the first `count` jobs, counting an overrun in real time when they had not.
    void completeDue (uint64_t count, bool nonRealtime, WakeBatch& wakeUps);
    void runPendingWork() override;

    FftStageWork& stageWork;
    std::atomic<uint64_t>& overruns;

    // Audio thread: the job numbers of the latest block job of each block parity, and of the last
    // recomputation plus one.
    std::array<uint64_t, 2> blockJob {};
    uint64_t recomputeJob = 0;

    // jobsCompleted <= jobsClaimed <= jobsCompleted + 1, and jobsClaimed <= jobsIssued.
    std::array<FftStageJob, jobSlots> jobs {};  // job k in slot k % jobSlots
    uint64_t issuedCount = 0;
    std::atomic<uint64_t> jobsIssued { 0 };
    std::atomic<uint64_t> jobsClaimed { 0 };
    std::atomic<uint64_t> jobsCompleted { 0 };
    // Held by the worker while it claims and runs a job; a thread that needs that job takes it to
    // wait (waitForCompletion).
    futex::PiLock jobRunning;

    // The shared worker of the last attach until release (preparing thread), else null.
    SharedWorker* worker = nullptr;
};
