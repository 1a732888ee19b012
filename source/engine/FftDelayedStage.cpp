#include "engine/FftDelayedStage.h"

#include "engine/WorkerPool.h"

#include <cstring>

FftDelayedStage::FftDelayedStage (uint32_t blockSize, std::atomic<uint64_t>& overrunCounter)
    : ConvolutionEngineFftStage (blockSize, Kind::delayed), spread (*this), queue (*this, overrunCounter)
{}

FftDelayedStage::~FftDelayedStage()
{
    release();
}

bool FftDelayedStage::prepare (uint32_t internalBlockSize, uint8_t numChannels, uint32_t capacity, uint32_t longestCall)
{
    release();

    internalBlock = internalBlockSize;
    const std::size_t perSet = static_cast<std::size_t> (numChannels) * getBlockSize();
    if (! core.prepare (numChannels, capacity, capacity + extraRingSlots) || ! inputs.allocate (2 * perSet)
        || ! outputs.allocate (2 * 2 * perSet))
    {
        release();
        return false;
    }

    spread.prepare (numChannels, getBlockSize() / internalBlockSize);
    // Without a worker (none could be started) the jobs run inline.
    if (getBlockSize() >= shortestThreadedBlock (longestCall))
        if (auto* worker = WorkerPool::get().stageWorker (getBlockSize()); worker != nullptr && queue.attach (*worker))
            jobs = &queue;

    reset (0);
    return true;
}

void FftDelayedStage::release()
{
    queue.release();
    jobs = &spread;
    core.release();
    inputs.release();
    outputs.release();
}

void FftDelayedStage::reset (uint8_t set)
{
    jobs->reset();
    core.clear();
    inputs.clear();
    outputs.clear();
    writePos = 0;
    blockCount = 0;
    setMask = static_cast<uint8_t> (1u << (set & 1u));
}

std::size_t FftDelayedStage::getAllocatedBytes() const noexcept
{
    return sizeof (*this) + core.getAllocatedBytes() + inputs.getBytes() + outputs.getBytes();
}

void FftDelayedStage::publishDriver (pid_t driver) noexcept
{
    if (isThreaded())
        queue.publishDriver (driver);
}

float* FftDelayedStage::inputBlock (uint64_t block, uint32_t channel) const noexcept
{
    return inputs.get() + ((block & 1u) * core.getChannels() + channel) * getBlockSize();
}

float* FftDelayedStage::outputBlock (uint32_t set, uint64_t block, uint32_t channel) const noexcept
{
    return outputs.get() + ((static_cast<std::size_t> (set) * 2 + (block & 1u)) * core.getChannels() + channel) * getBlockSize();
}

void FftDelayedStage::process (const float* const* input, float* const* const outputsBySet[2], uint32_t numSamples, bool nonRealtime,
                               WakeBatch& wakeUps)
{
    const uint64_t block = blockCount;

    // The output about to be played comes from the job of two blocks ago, which last read the
    // input block about to be refilled: it is due now.
    if (writePos == 0 && block >= 2)
        jobs->completeBlockJob (block, nonRealtime, wakeUps);

    for (uint32_t c = 0; c < core.getChannels(); ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
            if (outputsBySet[set] != nullptr)
            {
                float* __restrict out = outputsBySet[set][c];
                const float* __restrict played = outputBlock (set, block, c) + writePos;
                for (uint32_t i = 0; i < numSamples; ++i)
                    out[i] += played[i];
            }
        std::memcpy (inputBlock (block, c) + writePos, input[c], numSamples * sizeof (float));
    }

    writePos += numSamples;
    if (writePos == getBlockSize())
    {
        writePos = 0;
        blockCount = block + 1;
        FftStageJob job;
        job.block = block;
        job.mask = setMask;
        job.partitions = { core.getNumPartitions (0), core.getNumPartitions (1) };
        jobs->issueBlock (job, wakeUps);
    }

    // At each internal block's end a spread job runs its share: by the end of its last slot (the
    // internal block before its output is first played) all of it.
    if (writePos % internalBlock == 0)
        jobs->runDueSteps (writePos / internalBlock);
}

void FftDelayedStage::beginSet (uint8_t set, WakeBatch& wakeUps)
{
    set &= 1u;
    setMask = static_cast<uint8_t> (setMask | (1u << set));

    FftStageJob job;
    job.block = blockCount;
    job.partitions = { core.getNumPartitions (0), core.getNumPartitions (1) };
    job.recompute = true;
    job.set = set;
    jobs->issueRecompute (job, wakeUps);
}

void FftDelayedStage::endSet (uint8_t set) noexcept
{
    dropFromMask (set);
    jobs->dropSet (set);
}

void FftDelayedStage::runJob (const FftStageJob& job, uint64_t number)
{
    if (job.recompute)
    {
        recompute (job);
        return;
    }

    // Block `block` for every channel: its input enters the spectrum ring, and for each set in the
    // mask the products make the output played two blocks later and the set's next overlap. Every
    // input's spectrum first: a matrix set's outputs read both.
    for (uint32_t c = 0; c < core.getChannels(); ++c)
        transformInput (job.block, c);
    for (uint32_t c = 0; c < core.getChannels(); ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
            if ((job.mask & (1u << set)) != 0)
                formOutput (job, set, c);

        if (jobHook != nullptr)
            jobHook (jobHookContext, number, c);
    }
}

void FftDelayedStage::transformInput (uint64_t block, uint32_t channel)
{
    core.transformInput (inputBlock (block, channel), getBlockSize(), block, channel);
}

// Set `set`'s output of the job's block and its next overlap. A null set (or one that does not
// reach the stage) plays the previous overlap only.
void FftDelayedStage::formOutput (const FftStageJob& job, uint32_t set, uint32_t c)
{
    const float* const sum = core.getProducts();
    float* __restrict out = outputBlock (set, job.block, c);
    const float* __restrict tail = core.overlap (set, c);
    const bool formed = core.sumProducts (set, c, job.block, job.partitions[set]);
    if (formed)
        for (uint32_t i = 0; i < getBlockSize(); ++i)
            out[i] = sum[i] + tail[i];
    else
        std::memcpy (out, tail, getBlockSize() * sizeof (float));
    core.moveOverlap (set, c, formed);
}

// A set newly in the mask, during block m (every block job before m completed): its overlap from
// block m - 3 and the outputs of blocks m - 2 and m - 1 (played in blocks m and m + 1), from the
// ring's spectra, as if the set had been there all along.
void FftDelayedStage::recompute (const FftStageJob& job)
{
    constexpr uint64_t reach = 3;  // the overlap's block and the two blocks still to be played
    core.recompute (job.set, job.block, reach, job.partitions[job.set],
                    [this, &job] (uint64_t block, uint32_t c)
                    { return block + 2 >= job.block ? outputBlock (job.set, block, c) : nullptr; });
}
