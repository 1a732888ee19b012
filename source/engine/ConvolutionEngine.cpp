#include "engine/ConvolutionEngine.h"

#include <algorithm>

ConvolutionEngine::ConvolutionEngine() = default;

ConvolutionEngine::~ConvolutionEngine()
{
    exit();
}

void ConvolutionEngine::init (double, uint32_t newBlockSize, uint8_t newNumChannels, const float* const irSet0[2],
                              const float* const irSet1[2], uint32_t irLength, uint32_t irCapacity)
{
    if (isConfigured())
        exit();

    blockSize = newBlockSize;
    numChannels = newNumChannels;

    const bool blockSizeSupported = newBlockSize > 0 && newBlockSize <= maxBlockSize
                                    && (newBlockSize & (newBlockSize - 1)) == 0;
    const bool channelsSupported = newNumChannels == 1 || newNumChannels == 2;

    bool pointersPresent = irSet0 != nullptr && irSet1 != nullptr;
    for (uint32_t c = 0; pointersPresent && channelsSupported && c < newNumChannels; ++c)
        pointersPresent = irSet0[c] != nullptr && irSet1[c] != nullptr;

    // Round up to whole tail partitions in 32-bit arithmetic; a wrapped result is rejected.
    const uint32_t roundedLength = (irLength + (tailPartitionSize - 1)) & ~(tailPartitionSize - 1);
    const bool lengthFits = roundedLength >= irLength && roundedLength <= irCapacity
                            && roundedLength >= 2 * tailPartitionSize && roundedLength <= maxIrLength;

    if (! (blockSizeSupported && channelsSupported && pointersPresent && lengthFits))
        return;

    const uint32_t tailPartitions = roundedLength / tailPartitionSize - 2;

    if (newBlockSize <= ConvolutionEngineDirectStage::maxBlockSize)
        directStage.init (newBlockSize, newNumChannels, irSet0, irSet1);

    forEachReplacingStage ([&] (auto& stage) { stage.init (newBlockSize, newNumChannels, irSet0, irSet1, 2); });

    forEachFftStage ([&] (auto& stage)
    {
        using Stage = std::decay_t<decltype (stage)>;
        const uint32_t partitions = Stage::partitionCapacity == maxTailPartitions ? tailPartitions : 2;
        stage.init (newBlockSize, newNumChannels, irSet0, irSet1, partitions);
    });

    configured.store (true, std::memory_order_relaxed);
}

void ConvolutionEngine::clearOutput (float* const* output) const
{
    const uint32_t samples = std::min (blockSize, maxBlockSize);
    const uint32_t channels = std::min<uint32_t> (numChannels, 2);

    for (uint32_t c = 0; c < channels; ++c)
        std::fill (output[c], output[c] + samples, 0.0f);
}

void ConvolutionEngine::process (const float* const* input, float* const* output)
{
    clearOutput (output);

    if (! isConfigured())
        return;

    const bool waitForJobs = nonRealtime.load (std::memory_order_relaxed);

    if (blockSize <= ConvolutionEngineDirectStage::maxBlockSize)
        directStage.process (input, output);

    forEachReplacingStage ([&] (auto& stage)
    {
        if (! stage.isBypassed())
            stage.process (input, output, waitForJobs);
    });

    forEachFftStage ([&] (auto& stage)
    {
        if (! stage.isBypassed())
            stage.process (input, output, waitForJobs);
    });
}

void ConvolutionEngine::exit()
{
    // Ask every worker first so that they wind down together, then wait for each in order.
    forEachReplacingStage ([] (auto& stage) { stage.requestStop(); });
    forEachFftStage ([] (auto& stage) { stage.requestStop(); });

    forEachReplacingStage ([] (auto& stage) { stage.exit(); });
    forEachFftStage ([] (auto& stage) { stage.exit(); });

    configured.store (false, std::memory_order_relaxed);
}

bool ConvolutionEngine::isReadyToSwitchIrSet()
{
    if (! isConfigured())
        return false;

    const bool waitForJobs = nonRealtime.load (std::memory_order_relaxed);
    bool ready = true;

    const auto check = [&] (auto& stage)
    {
        if (ready && ! stage.isBypassed())
            ready = stage.isReadyToSwitch (waitForJobs);
    };

    forEachReplacingStage (check);
    forEachFftStage (check);
    return ready;
}

void ConvolutionEngine::selectIrSet (uint8_t set)
{
    const auto index = static_cast<uint8_t> (set != 0 ? 1 : 0);

    directStage.selectIrSet (index);
    forEachReplacingStage ([index] (auto& stage) { stage.selectIrSet (index); });
    forEachFftStage ([index] (auto& stage) { stage.selectIrSet (index); });
}

void ConvolutionEngine::setNonRealtime (bool shouldBeNonRealtime)
{
    nonRealtime.store (shouldBeNonRealtime, std::memory_order_relaxed);
}

uint64_t ConvolutionEngine::getOverrunCount() const
{
    uint64_t total = 0;
    forEachStage ([&total] (const auto& stage) { total += stage.getOverrunCount(); });
    return total;
}
