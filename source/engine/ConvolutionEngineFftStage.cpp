#include "engine/ConvolutionEngineFftStage.h"

#include "engine/FftDelayedStage.h"
#include "engine/FftHeadStage.h"

#include <limits>
#include <vector>

namespace
{
    // Rate-monotonic order among the workers, which follow the audio thread's scheduling: the
    // shorter a stage's block, the sooner its job is due, so the higher its priority. The shortest
    // block that can be threaded ranks 0, each doubling one lower. Without it a short job would
    // queue behind a long one for a whole slice.
    int workerRank (uint32_t n)
    {
        int rank = 0;
        for (uint32_t shortest = ConvolutionEngineFftStage::shortestThreadedBlock (0); shortest < n; shortest *= 2)
            ++rank;
        return rank;
    }
}  // namespace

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
    while (shortest < longestCall && shortest <= std::numeric_limits<uint32_t>::max() / 2)
        shortest *= 2;
    return shortest;
}

SharedWorker* ConvolutionEngineFftStage::sharedWorkerFor (uint32_t n)
{
    constexpr uint32_t shortest = 2 * longestInlineBlock;
    struct Workers
    {
        // One per power of two from shortest to maxThreadedBlock.
        std::vector<std::unique_ptr<SharedWorker>> bySize;
        Workers()
        {
            for (uint32_t size = shortest; size <= maxThreadedBlock; size *= 2)
                bySize.push_back (std::make_unique<SharedWorker> ("ConvolutionFftStage_" + juce::String (size), workerRank (size), [] {}));
        }
    };
    // Until the process ends: a WakeBatch chain may lead through a worker at any time
    // (SharedWorker.h).
    static Workers workers;

    std::size_t index = 0;
    for (uint32_t size = shortest; size < n && size <= maxThreadedBlock; size *= 2)
        ++index;
    if (index >= workers.bySize.size() || (shortest << index) != n)
        return nullptr;
    return workers.bySize[index].get();
}

void ConvolutionEngineFftStage::setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2])
{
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
    writePos = 0;
    ++blockCount;
    onBlockStart();
}
