#pragma once

#include "engine/DspThread.h"

#include <array>
#include <cstdint>

// What a delayed FFT stage's jobs are, and the one interface through which the stage has them run:
// on the audio thread spread over internal blocks (FftSpreadJob) or on a shared worker
// (FftStageJobQueue). The stage picks one at prepare and never asks which it has.

// One job: block `block`'s convolution for the sets in `mask`, or (recompute) set `set`'s overlap
// and the outputs of the blocks before `block` still to be played. The partition counts travel
// with the job: the audio thread may set a set's length for a change while an older job still
// runs.
struct FftStageJob
{
    uint64_t block = 0;
    uint8_t mask = 0;
    bool recompute = false;
    uint8_t set = 0;
    std::array<uint32_t, 2> partitions {};
};

// The work a job does, which the stage provides: each step writes only the stage's buffers that
// the job owns (see FftDelayedStage). Called by whichever thread runs the job.
class FftStageWork
{
public:
    // A whole job (a threaded job; `number` counts the stage's jobs).
    virtual void runJob (const FftStageJob& job, uint64_t number) = 0;
    // Its steps (a spread job): the block's forward transform of one channel, one set's output of
    // one channel, and a change's recomputation.
    virtual void transformInput (uint64_t block, uint32_t channel) = 0;
    virtual void formOutput (const FftStageJob& job, uint32_t set, uint32_t channel) = 0;
    virtual void recompute (const FftStageJob& job) = 0;

protected:
    ~FftStageWork() = default;
};

// How a delayed stage's jobs run. Every call is the audio thread's (reset too: the preparing
// thread, while nobody calls process), so the only thread that may be inside the stage besides it
// is a worker running a job it has claimed (FftStageJobQueue).
class FftStageJobs
{
public:
    // At a block's end: issues that block's job.
    virtual void issueBlock (const FftStageJob& job, WakeBatch& wakeUps) = 0;
    // At an internal block boundary, after a change has added its set: its recomputation.
    virtual void issueRecompute (const FftStageJob& job, WakeBatch& wakeUps) = 0;
    // At the start of stage block `block` (at least 2): the job of block - 2, whose output is about
    // to be played and whose input block is about to be refilled, completes now if it has not
    // (an overrun in real time).
    virtual void completeBlockJob (uint64_t block, bool nonRealtime, WakeBatch& wakeUps) = 0;
    // Before a change's set is first played: its recomputation completes now if it has not.
    virtual void completeRecompute (bool nonRealtime, WakeBatch& wakeUps) = 0;
    // At the end of internal block `slot` of the stage block: the share of the work due by then.
    virtual void runDueSteps (uint32_t slot) = 0;
    // The set is no longer heard: work not yet done no longer forms its output.
    virtual void dropSet (uint8_t set) noexcept = 0;
    // The jobs issued so far, whether that many have completed, and whether all work is done.
    virtual uint64_t getJobsIssued() const noexcept = 0;
    virtual bool hasCompleted (uint64_t count) const noexcept = 0;
    virtual bool isIdle() const noexcept = 0;
    // Completes every job issued.
    virtual void finishAll (WakeBatch& wakeUps) = 0;
    // Forgets every job (completing first what a worker might be running): as freshly prepared.
    virtual void reset() = 0;

protected:
    ~FftStageJobs() = default;
};
