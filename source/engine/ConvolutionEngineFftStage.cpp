/*
 * Holds what both FFT stage kinds share: the factory picks the subclass by kind, setIr points both
 * IR sets of the core at once, and skipSilence advances the block position without touching
 * buffers.
 */
#include "engine/ConvolutionEngineFftStage.h"

#include "engine/FftDelayedStage.h"
#include "engine/FftHeadStage.h"
#include "engine/WorkerPool.h"

#include <limits>
#include <vector>

// The core's second argument is 0 for a head and 2 * blockSize for a delayed stage, the IR offset
// each kind covers.
ConvolutionEngineFftStage::ConvolutionEngineFftStage (uint32_t blockSize, Kind kindIn)
    : kind (kindIn), core (blockSize, kindIn == Kind::head ? 0 : 2 * blockSize)
{}

std::unique_ptr<ConvolutionEngineFftStage> ConvolutionEngineFftStage::create (uint32_t blockSize, Kind stageKind,
                                                                              std::atomic<uint64_t>& overrunCounter)
{
    if (stageKind == Kind::head)
        return std::make_unique<FftHeadStage> (blockSize);
    return std::make_unique<FftDelayedStage> (blockSize, overrunCounter);
}

uint32_t ConvolutionEngineFftStage::shortestThreadedBlock (uint32_t longestCall) noexcept
{
    // Doubling stops before it would overflow: no stage block comes near.
    uint32_t shortest = 2 * longestInlineBlock;
    // With longestInlineBlock 256 and longestCall 1500: 512, then 1024, then 2048 is returned.
    while (shortest < longestCall && shortest <= std::numeric_limits<uint32_t>::max() / 2)
        shortest *= 2;
    return shortest;
}

static_assert (2 * ConvolutionEngineFftStage::longestInlineBlock == WorkerPool::firstStageBlock
                   && ConvolutionEngineFftStage::maxThreadedBlock == WorkerPool::lastStageBlock,
               "the pool has a worker for every block a stage may thread");

void ConvolutionEngineFftStage::setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2])
{
    // An empty IR points both sets at null, which the stage treats as silence.
    const bool hasIr = irLength > 0;
    core.setIrSet (0, hasIr ? set0 : nullptr, setChannels[0]);
    core.setIrSet (1, hasIr ? set1 : nullptr, setChannels[1]);
    core.setIrLength (0, irLength);
    core.setIrLength (1, irLength);
}

void ConvolutionEngineFftStage::skipSilence (uint32_t numSamples) noexcept
{
    writePos += numSamples;
    if (writePos < getBlockSize())
        return;
    // A completed stage block advances the count and calls onBlockStart, as processing zeros
    // would.
    writePos = 0;
    ++blockCount;
    onBlockStart();
}
