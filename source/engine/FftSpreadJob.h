#pragma once

#include "engine/FftStageJobs.h"

#include <cstdint>

// An inline delayed stage's jobs, all on the audio thread: a block job is spread evenly over the
// N / B internal blocks from the block's end to the block before its output is played (each
// internal block's end runs its share of the job's steps: a channel's forward transform, or a
// channel's products and inverse transform for one set; see stepsDueBy). So the inline stages of
// 64, 128 and 256 at B = 32 cost about the same at every internal block, instead of all completing
// on every eighth one, which then paid all their transforms at once. That is enough: each block
// pays about the average, with no hand-over and no wake-up (handing these stages to a worker would
// cost a wake-up system call, 20 us or more of the audio thread on a virtual machine, every few
// blocks), and the arithmetic is the same, so the output is too. A change's recomputation first
// runs what is left of the job, then runs at once; dropSet drops the set from the job under way.
//
// Threads: the audio thread only (prepare and reset on the preparing thread while nobody calls
// process); nothing is shared, so nothing waits.
class FftSpreadJob final : public FftStageJobs
{
public:
    explicit FftSpreadJob (FftStageWork& work) : stageWork (work) {}
    FftSpreadJob (const FftSpreadJob&) = delete;
    FftSpreadJob& operator= (const FftSpreadJob&) = delete;

    // A stage of `channels` channels whose block spans `slots` internal blocks.
    void prepare (uint32_t channels, uint32_t slots) noexcept;

    void issueBlock (const FftStageJob& job, WakeBatch& wakeUps) override;
    void issueRecompute (const FftStageJob& job, WakeBatch& wakeUps) override;
    // A block job's last share runs at the end of the internal block before its output is played,
    // and a recomputation runs when issued: nothing is ever late.
    void completeBlockJob (uint64_t, bool, WakeBatch&) override {}
    void completeRecompute (bool, WakeBatch&) override {}
    void runDueSteps (uint32_t slot) override;
    void dropSet (uint8_t set) noexcept override;
    uint64_t getJobsIssued() const noexcept override { return 0; }
    bool hasCompleted (uint64_t) const noexcept override { return true; }
    bool isIdle() const noexcept override { return stepsRun == steps; }
    void finishAll (WakeBatch&) override { finish(); }
    void reset() override;

private:
    static uint32_t stepsPerChannel (uint8_t mask) noexcept;
    uint32_t stepsDueBy (uint32_t slot) const noexcept;
    // Runs the job's steps up to (not including) `until`.
    void runSteps (uint32_t until);
    void finish() { runSteps (steps); }

    FftStageWork& stageWork;
    uint32_t channels = 0;
    uint32_t spreadSlots = 1;  // internal blocks a job is spread over (N / B)

    // The job under way: its block, the sets whose output it still forms (job.mask) and those it was
    // issued with (layout, which lays out its steps), its steps and those run so far (all: none
    // under way).
    FftStageJob job;
    uint8_t layout = 0;
    uint32_t steps = 0;
    uint32_t stepsRun = 0;
};
