#include "engine/FftSpreadJob.h"

#include <algorithm>

void FftSpreadJob::prepare (uint32_t numChannels, uint32_t slots) noexcept
{
    channels = numChannels;
    spreadSlots = slots;
    reset();
}

void FftSpreadJob::reset()
{
    steps = 0;
    stepsRun = 0;
}

void FftSpreadJob::issueBlock (const FftStageJob& blockJob, WakeBatch&)
{
    // Never in practice: the last job's final share ran at the end of the internal block before.
    finish();
    job = blockJob;
    layout = blockJob.mask;
    steps = channels * stepsPerChannel (blockJob.mask);
    stepsRun = 0;
}

void FftSpreadJob::issueRecompute (const FftStageJob& recomputation, WakeBatch&)
{
    // The recomputation reads the spectra and overlaps of every block before this one.
    finish();
    stageWork.recompute (recomputation);
}

void FftSpreadJob::dropSet (uint8_t set) noexcept
{
    job.mask = static_cast<uint8_t> (job.mask & ~(1u << set));
}

void FftSpreadJob::runDueSteps (uint32_t slot)
{
    if (stepsRun < steps)
        runSteps (stepsDueBy (slot));
}

// The steps of a job due by the end of slot `slot` (0 ... spreadSlots - 1). Step j runs at the
// middle of its share of the slots, slot floor ((j + 1/2) M / S) for S steps over M slots: the last
// one at slot M - 1 at the latest, and with fewer steps than slots, stages of different blocks (M a
// power of two, S alike) land on different slots (M / S = 2: odd slots; 4: slots 2 mod 4; 8: 4 mod
// 8), so that they do not pile up on the same internal block.
uint32_t FftSpreadJob::stepsDueBy (uint32_t slot) const noexcept
{
    // The j with (j + 1/2) M / S < slot + 1, i.e. j < ((2 slot + 2) S - M) / 2M.
    const uint64_t m = spreadSlots;
    const uint64_t scaled = 2 * (static_cast<uint64_t> (slot) + 1) * steps;
    return scaled <= m ? 0 : static_cast<uint32_t> ((scaled - m + 2 * m - 1) / (2 * m));
}

// Steps of a block job: each channel's forward transform, then for each channel one per set in the
// mask (that set's products and inverse transform), each about one transform's cost.
uint32_t FftSpreadJob::stepsPerChannel (uint8_t mask) noexcept
{
    return 1u + (mask & 1u) + ((mask >> 1) & 1u);
}

void FftSpreadJob::runSteps (uint32_t until)
{
    // Every channel's transform first (a matrix set's outputs read both inputs' spectra), then
    // each channel's outputs.
    const uint32_t outputsPerChannel = stepsPerChannel (layout) - 1;
    for (; stepsRun < std::min (until, steps); ++stepsRun)
    {
        if (stepsRun < channels)
        {
            stageWork.transformInput (job.block, stepsRun);
            continue;
        }
        const uint32_t channel = (stepsRun - channels) / outputsPerChannel;
        const uint32_t step = (stepsRun - channels) % outputsPerChannel + 1;
        // The step's set: the first or second of the sets the job was issued with.
        const uint32_t set = step == 1 && (layout & 1u) != 0 ? 0 : 1;
        if ((job.mask & (1u << set)) != 0)
            stageWork.formOutput (job, set, channel);
    }
}
