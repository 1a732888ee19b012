#include "engine/FftStageJobQueue.h"

#include "engine/WorkerPool.h"

bool FftStageJobQueue::attach (SharedWorker& sharedWorker)
{
    worker = sharedWorker.attach (*this) ? &sharedWorker : nullptr;
    return worker != nullptr;
}

void FftStageJobQueue::detach()
{
    if (worker != nullptr)
        worker->detach (*this);
}

void FftStageJobQueue::publishDriver (pid_t driver) noexcept
{
    if (worker != nullptr)
        worker->getThread().publishDriver (driver);
}

void FftStageJobQueue::issueBlock (const FftStageJob& job, WakeBatch& wakeUps)
{
    blockJob[job.block & 1u] = issuedCount;
    issue (job, wakeUps);
}

void FftStageJobQueue::issueRecompute (const FftStageJob& job, WakeBatch& wakeUps)
{
    recomputeJob = issue (job, wakeUps);
}

void FftStageJobQueue::completeBlockJob (uint64_t block, bool nonRealtime, WakeBatch& wakeUps)
{
    completeDue (blockJob[block & 1u] + 1, nonRealtime, wakeUps);
}

void FftStageJobQueue::completeRecompute (bool nonRealtime, WakeBatch& wakeUps)
{
    completeDue (recomputeJob, nonRealtime, wakeUps);
}

void FftStageJobQueue::completeDue (uint64_t count, bool nonRealtime, WakeBatch& wakeUps)
{
    if (jobsCompleted.load (std::memory_order_acquire) >= count)
        return;
    if (! nonRealtime)
        overruns.fetch_add (1, std::memory_order_relaxed);
    finishJobs (count, wakeUps);
}

void FftStageJobQueue::reset()
{
    WakeBatch wakeUps;
    finishJobs (issuedCount, wakeUps);

    blockJob = {};
    recomputeJob = 0;
    issuedCount = 0;
    // Issued before claimed and completed, all released: a worker that sees the new completion
    // count (acquire) also sees the new issue count, so it never runs a job from before the reset.
    jobsIssued.store (0, std::memory_order_release);
    jobsClaimed.store (0, std::memory_order_release);
    jobsCompleted.store (0, std::memory_order_release);
}

uint64_t FftStageJobQueue::issue (const FftStageJob& job, WakeBatch& wakeUps)
{
    // Never needed in practice (see jobSlots): the slot's previous job must have completed.
    if (issuedCount >= jobSlots)
        finishJobs (issuedCount - jobSlots + 1, wakeUps);

    jobs[issuedCount % jobSlots] = job;
    jobsIssued.store (++issuedCount, std::memory_order_release);
    wakeUps.add (worker->getThread());
    return issuedCount;
}

// Claims job `job` (the oldest not completed) for the calling thread: false when another thread
// has claimed it. Only a job whose predecessors have all completed is ever claimed, so the jobs
// run one at a time and in order, whoever runs them.
bool FftStageJobQueue::claimJob (uint64_t job) noexcept
{
    uint64_t expected = job;
    return jobsClaimed.compare_exchange_strong (expected, job + 1, std::memory_order_acq_rel);
}

void FftStageJobQueue::runJob (uint64_t number)
{
    stageWork.runJob (jobs[number % jobSlots], number);
    jobsCompleted.store (number + 1, std::memory_order_release);
}

// Until job `job`, which the worker has claimed, has completed. The worker claims and runs a job
// only while it holds jobRunning (runPendingWork), so taking that lock waits for the job, and
// its priority inheritance runs the worker at this thread's priority meanwhile (WorkerPool.h).
// In a forked child the parent's worker does not exist: this thread takes the job over.
void FftStageJobQueue::waitForCompletion (uint64_t job)
{
    if (! WorkerPool::hasWorkers())
    {
        runJob (job);
        return;
    }
    const auto self = static_cast<uint32_t> (DspThread::currentThreadId());
    jobRunning.lock (self);
    jobRunning.unlock (self);
}

// Until `count` jobs have completed: runs the oldest pending job itself when no worker has
// started it, or waits for the one job that a worker is running. A worker that found its next job
// claimed here has gone back to sleep: if jobs are left, it is woken for them.
void FftStageJobQueue::finishJobs (uint64_t count, WakeBatch& wakeUps)
{
    bool ranAJob = false;
    for (uint64_t done = jobsCompleted.load (std::memory_order_acquire); done < count;
         done = jobsCompleted.load (std::memory_order_acquire))
    {
        if (claimJob (done))
        {
            runJob (done);
            ranAJob = true;
        }
        else
        {
            waitForCompletion (done);
        }
    }
    if (ranAJob && jobsCompleted.load (std::memory_order_acquire) < jobsIssued.load (std::memory_order_relaxed))
        wakeUps.add (worker->getThread());
}

// Worker: runs every published job in order. Wake-ups may merge, so one wake-up can stand for
// several jobs. A job the audio thread has claimed ends the run: the jobs after it wait for the
// next wake-up, or for the audio thread when it needs them first.
void FftStageJobQueue::runPendingWork()
{
    const auto self = static_cast<uint32_t> (DspThread::currentThreadId());
    for (;;)
    {
        const uint64_t done = jobsCompleted.load (std::memory_order_acquire);
        if (done >= jobsIssued.load (std::memory_order_acquire))
            return;

        jobRunning.lock (self);
        const bool claimed = claimJob (done);
        if (claimed)
            runJob (done);
        jobRunning.unlock (self);
        if (! claimed)
            return;
    }
}
