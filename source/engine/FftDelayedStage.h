#pragma once

#include "engine/ConvolutionEngineFftStage.h"
#include "engine/FftSpreadJob.h"
#include "engine/FftStageJobQueue.h"

struct ConvolutionEngineTestAccess;

// A delayed stage: IR samples [2N, 2N + N * P), playing the convolution of stage block n during
// block n + 2, so that the job of block n may run once the block is complete. The job (the block's
// forward transforms, then each set's products, inverse transform and overlap) runs where the
// stage's FftStageJobs put it, picked at prepare and never asked about again:
// - on the process's worker of block N (FftStageJobQueue), when N is longer than
//   longestInlineBlock and at least the host's longest call, and the worker could start;
// - else inline, on the audio thread, spread evenly over the internal blocks until its output is
//   due (FftSpreadJob).
// An IR change (beginSet) recomputes, as one more job, the new set's overlap and the two outputs
// already computed but not yet played: the ring keeps two input spectra more than the partitions
// need for that.
//
// Threads: as ConvolutionEngineFftStage says. Ownership while processing: the audio thread owns
// writePos, blockCount, the set mask and the input block it fills; the thread that runs a job
// (FftStageWork) owns the core (ring, overlaps, work areas, plan) and the output blocks it writes.
// Inline, all of it is the audio thread's.
class FftDelayedStage final : public ConvolutionEngineFftStage, private FftStageWork
{
public:
    FftDelayedStage (uint32_t blockSize, std::atomic<uint64_t>& overrunCounter);
    ~FftDelayedStage() override;

    bool prepare (uint32_t internalBlockSize, uint8_t channels, uint32_t partitionCapacity, uint32_t longestCall) override;
    void detachWorker() override { queue.detach(); }
    void release() override;
    void reset (uint8_t set) override;
    void process (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool nonRealtime,
                  WakeBatch& wakeUps) override;
    void beginSet (uint8_t set, WakeBatch& wakeUps) override;
    void makeAudible (bool nonRealtime, WakeBatch& wakeUps) override { jobs->completeRecompute (nonRealtime, wakeUps); }
    void endSet (uint8_t set) noexcept override;
    uint64_t getJobsIssued() const noexcept override { return jobs->getJobsIssued(); }
    bool hasCompleted (uint64_t count) const noexcept override { return jobs->hasCompleted (count); }
    void finishPendingJobs (WakeBatch& wakeUps) override { jobs->finishAll (wakeUps); }
    bool isIdle() const noexcept override { return jobs->isIdle(); }
    bool isThreaded() const noexcept override { return jobs == &queue; }
    void publishDriver (pid_t driver) noexcept override;
    std::size_t getAllocatedBytes() const noexcept override;

private:
    friend struct ConvolutionEngineTestAccess;

    // Called by a threaded block job after it has written a channel's output, with the job number
    // and channel. Only the tests install one (to hold a job half-way); null otherwise.
    using JobHook = void (*) (void* context, uint64_t job, uint32_t channel);

    // Input spectra the ring keeps beyond the partitions: a recomputation reaches two blocks
    // further back than a block job.
    static constexpr uint32_t extraRingSlots = 2;

    float* inputBlock (uint64_t block, uint32_t channel) const noexcept;
    float* outputBlock (uint32_t set, uint64_t block, uint32_t channel) const noexcept;

    // FftStageWork.
    void runJob (const FftStageJob& job, uint64_t number) override;
    void transformInput (uint64_t block, uint32_t channel) override;
    void formOutput (const FftStageJob& job, uint32_t set, uint32_t channel) override;
    void recompute (const FftStageJob& job) override;

    uint32_t internalBlock = 0;
    AlignedBuffer inputs;   // [block parity][channel][N]
    AlignedBuffer outputs;  // [set][block parity][channel][N], block n's output

    FftSpreadJob spread;
    FftStageJobQueue queue;
    FftStageJobs* jobs = &spread;  // preparing thread: spread, or queue while attached to a worker

    JobHook jobHook = nullptr;
    void* jobHookContext = nullptr;
};
