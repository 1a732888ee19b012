#include "engine/ConvolutionEngine.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr uint32_t shortestDelayedStage = 64;
    constexpr uint32_t delayedStagePartitions = 2;  // every delayed stage but the last covers [2N, 4N)

    bool isPowerOfTwo (uint32_t value) noexcept
    {
        return value != 0 && (value & (value - 1)) == 0;
    }

    // Copies numSamples samples, replacing NaN and infinity by 0 (by the exponent bits, which the
    // compiler vectorises and fast-math cannot fold away).
    void copyFinite (const float* __restrict source, float* __restrict destination, uint32_t numSamples) noexcept
    {
        constexpr uint32_t exponentMask = 0x7f800000u;
        for (uint32_t i = 0; i < numSamples; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, source + i, sizeof (bits));
            destination[i] = (bits & exponentMask) == exponentMask ? 0.0f : source[i];
        }
    }
}  // namespace

ConvolutionEngine::ConvolutionEngine() = default;

ConvolutionEngine::~ConvolutionEngine()
{
    release();
}

bool ConvolutionEngine::prepare (uint32_t newBlockSize, uint8_t newNumChannels, uint32_t newCapacity, uint32_t longestCall)
{
    release();

    const bool blockSizeSupported =
        isPowerOfTwo (newBlockSize) && newBlockSize >= minInternalBlockSize && newBlockSize <= maxInternalBlockSize;
    const bool channelsSupported = newNumChannels == 1 || newNumChannels == 2;
    const bool capacitySupported = newCapacity >= 1 && newCapacity <= maxIrCapacity;

    if (! (blockSizeSupported && channelsSupported && capacitySupported))
        return false;

    usesDirectStage = newBlockSize <= ConvolutionEngineDirectStage::maxBlockSize;
    if (usesDirectStage)
        directStage.prepare (newBlockSize, newNumChannels);

    std::size_t next = 0;
    if (! usesDirectStage)
        fftStages[next++] = std::make_unique<ConvolutionEngineFftStage> (newBlockSize, ConvolutionEngineFftStage::Kind::head, overrunCount);

    // Delayed stages whose piece [2N, ...) starts inside the capacity, each with the partitions
    // the capacity can reach.
    for (uint32_t n = std::max (newBlockSize, shortestDelayedStage); n <= tailPartitionSize && 2 * n < newCapacity; n *= 2)
    {
        fftStages[next++] = std::make_unique<ConvolutionEngineFftStage> (n, ConvolutionEngineFftStage::Kind::delayed, overrunCount);
    }

    // The IR-set layout: the time-domain head, then the FFT stages' spectra from C on.
    irSetHeadLength = usesDirectStage ? directStage.getLength() : newBlockSize;
    irSetFftStart = usesDirectStage ? directStage.getLength() : 0;
    uint32_t longestStageBlock = 0;

    bool allocated = cleanInput.allocate (static_cast<std::size_t> (newNumChannels) * newBlockSize);
    std::size_t bytes = cleanInput.getBytes();

    forEachFftStage (
        [&] (ConvolutionEngineFftStage& stage)
        {
            const uint32_t n = stage.getBlockSize();
            const uint32_t reach = (newCapacity - stage.getPieceStart() + n - 1) / n;
            const uint32_t partitions = n == tailPartitionSize ? reach : std::min (reach, delayedStagePartitions);

            allocated = allocated && stage.prepare (newBlockSize, newNumChannels, partitions, std::max (longestCall, newBlockSize));
            stage.setSpectraStart (irSetHeadLength + 2 * static_cast<std::size_t> (stage.getPieceStart() - irSetFftStart));
            longestStageBlock = std::max (longestStageBlock, n);
            bytes += sizeof (ConvolutionEngineFftStage) + stage.getAllocatedBytes();
        });

    // The longest lead of an audio-thread stage, or the direct stage's taps. The mute changes at
    // calls; each stage's lead counts from the call that unmutes it.
    uint32_t longestInline = usesDirectStage ? directStage.getLength() : 0;
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { longestInline = std::max (longestInline, stage.getUnmuteLead()); });
    unmuteLead.store (longestInline, std::memory_order_relaxed);

    const std::size_t irSetScratch = 2 * static_cast<std::size_t> (longestStageBlock);
    allocated = allocated && irSetFftWork.allocate (irSetScratch);
    bytes += irSetFftWork.getBytes();

    if (! allocated)
    {
        release();
        return false;
    }

    internalBlockSize.store (newBlockSize, std::memory_order_relaxed);
    numChannels.store (newNumChannels, std::memory_order_relaxed);
    silencedChannels.store (newNumChannels, std::memory_order_relaxed);
    irCapacity.store (newCapacity, std::memory_order_relaxed);
    allocatedBytes.store (bytes, std::memory_order_relaxed);
    selectedSet.store (0, std::memory_order_relaxed);
    requestedSet.store (0, std::memory_order_relaxed);
    clearIr();
    blockPos = 0;
    clockPosition = 0;
    prepared.store (true, std::memory_order_release);
    return true;
}

void ConvolutionEngine::release()
{
    prepared.store (false, std::memory_order_release);

    stopWorkers();
    for (auto& stage : fftStages)
        stage.reset();

    cleanInput.release();
    irSetFftWork.release();
    usesDirectStage = false;
    irLength.store (0, std::memory_order_release);
    settleSamples.store (0, std::memory_order_relaxed);
    allocatedBytes.store (0, std::memory_order_relaxed);
    internalBlockSize.store (0, std::memory_order_relaxed);
    numChannels.store (0, std::memory_order_relaxed);
    irCapacity.store (0, std::memory_order_relaxed);
}

void ConvolutionEngine::stopWorkers()
{
    // Ask every worker first so that they wind down together, then wait for each.
    forEachFftStage ([] (ConvolutionEngineFftStage& stage) { stage.requestStop(); });
    forEachFftStage ([] (ConvolutionEngineFftStage& stage) { stage.stopWorker(); });
}

void ConvolutionEngine::reset()
{
    if (! isPrepared())
        return;

    forEachFftStage ([] (ConvolutionEngineFftStage& stage) { stage.reset(); });
    if (usesDirectStage)
        directStage.reset();
    blockPos = 0;
    clockPosition = 0;
}

void ConvolutionEngine::alignClock (uint64_t position) noexcept
{
    const uint32_t blockSize = getInternalBlockSize();
    // Only while the stages have run nothing since their reset.
    if (! isPrepared() || clockPosition != 0 || blockPos != 0 || blockSize == 0)
        return;

    clockPosition = position - position % blockSize;
    forEachFftStage ([this] (ConvolutionEngineFftStage& stage) { stage.alignBlockPosition (clockPosition); });
}

void ConvolutionEngine::clearIr()
{
    static constexpr const float* noChannels[2] {};
    if (usesDirectStage)
        directStage.setIr (noChannels, noChannels, 0);
    forEachFftStage ([] (ConvolutionEngineFftStage& stage) { stage.setIr (noChannels, noChannels, 0); });
    irLength.store (0, std::memory_order_release);
    settleSamples.store (0, std::memory_order_relaxed);
}

bool ConvolutionEngine::hasNeededChannels (const float* const set[2]) const noexcept
{
    if (set == nullptr)
        return true;  // a null set: silence
    for (uint32_t c = 0; c < getNumChannels(); ++c)
        if (set[c] == nullptr)
            return false;
    return true;
}

bool ConvolutionEngine::setIr (const float* const set0[2], const float* const set1[2], uint32_t newIrLength)
{
    const bool pointersPresent = hasNeededChannels (set0) && hasNeededChannels (set1);

    // First wait for the jobs still running: they read the IR pointers and partition counts.
    reset();

    if (! isPrepared() || ! pointersPresent || newIrLength == 0 || newIrLength > irCapacity.load (std::memory_order_relaxed))
    {
        clearIr();
        return false;
    }

    const uint32_t blockSize = getInternalBlockSize();
    // Old-set output lasts, from the start of the internal block that switches: for the direct
    // stage its ring; for the head one block (the overlap of the block before); for a delayed stage
    // of block N the internal block, the last old job's N samples and its overlap of N more (less
    // for an inline stage).
    uint32_t settle = usesDirectStage ? directStage.getLength() : blockSize;

    if (usesDirectStage)
        directStage.setIr (set0, set1, newIrLength);

    forEachFftStage (
        [&] (ConvolutionEngineFftStage& stage)
        {
            stage.setIr (set0, set1, newIrLength);
            if (stage.isActive() && stage.getKind() == ConvolutionEngineFftStage::Kind::delayed)
                settle = std::max (settle, blockSize + 2 * stage.getBlockSize());
        });

    settleSamples.store (settle, std::memory_order_relaxed);
    requestedSet.store (selectedSet.load (std::memory_order_relaxed), std::memory_order_relaxed);
    irLength.store (newIrLength, std::memory_order_release);
    return true;
}

size_t ConvolutionEngine::getIrSetBufferLength (uint32_t length) const noexcept
{
    if (! isPrepared() || length == 0 || length > irCapacity.load (std::memory_order_relaxed))
        return 0;

    // The layout runs to the end of the last partition the IR reaches.
    std::size_t fftEnd = irSetFftStart;
    for (const auto& stage : fftStages)
        if (stage != nullptr)
            fftEnd = std::max<std::size_t> (fftEnd, stage->getPieceStart()
                                                        + static_cast<std::size_t> (stage->partitionsFor (length)) * stage->getBlockSize());

    return irSetHeadLength + 2 * (fftEnd - irSetFftStart);
}

// Partitions are transformed from the IR's end backwards: the spectrum of the partition at o lands
// at H + 2 (o - C) >= o, past every time-domain sample still to be read, and the head [0, H)
// stays where it is. Each partition moves into its spectrum's place first (zero-padded) and is
// transformed there.
bool ConvolutionEngine::prepareIrSet (float* const set[2], uint32_t length) const noexcept
{
    if (set == nullptr || ! hasNeededChannels (set) || getIrSetBufferLength (length) == 0)
        return false;
    const uint32_t channels = getNumChannels();

    float* const fftWork = irSetFftWork.get();

    for (auto stage = fftStages.rbegin(); stage != fftStages.rend(); ++stage)
    {
        if (*stage == nullptr)
            continue;

        const std::size_t n = (*stage)->getBlockSize();
        const std::size_t pieceStart = (*stage)->getPieceStart();
        const std::size_t spectraStart = (*stage)->getSpectraStart();
        const auto scale = static_cast<float> (1.0 / (2.0 * static_cast<double> (n)));
        const FftPlan& plan = (*stage)->getPlan();

        for (uint32_t k = (*stage)->partitionsFor (length); k-- > 0;)
        {
            const std::size_t offset = pieceStart + k * n;
            const std::size_t samples = std::min<std::size_t> (n, length - offset);

            for (uint32_t c = 0; c < channels; ++c)
            {
                float* spectrum = set[c] + spectraStart + 2 * n * k;
                std::memmove (spectrum, set[c] + offset, samples * sizeof (float));
                std::memset (spectrum + samples, 0, (2 * n - samples) * sizeof (float));
                plan.forward (spectrum, spectrum, fftWork);
                for (std::size_t i = 0; i < 2 * n; ++i)
                    spectrum[i] *= scale;
            }
        }
    }
    return true;
}

bool ConvolutionEngine::setUnselectedIrSet (const float* const set[2]) noexcept
{
    const uint8_t selected = selectedSet.load (std::memory_order_acquire);
    if (! isPrepared() || ! hasIr() || requestedSet.load (std::memory_order_relaxed) != selected || ! hasNeededChannels (set))
        return false;

    const auto unselected = static_cast<uint8_t> (1 - selected);
    if (usesDirectStage)
        directStage.setIrSet (unselected, set);
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.setIrSet (unselected, set); });
    return true;
}

void ConvolutionEngine::process (const float* const* input, float* const* output, uint32_t numSamples)
{
    WakeBatch wakeUps;
    process (input, output, numSamples, wakeUps);
}

void ConvolutionEngine::process (const float* const* input, float* const* output, uint32_t numSamples, WakeBatch& wakeUps)
{
    if (! isPrepared() || ! hasIr())
    {
        for (uint32_t c = 0; c < silencedChannels.load (std::memory_order_relaxed); ++c)
            std::fill (output[c], output[c] + numSamples, 0.0f);
        return;
    }

    const uint32_t channels = getNumChannels();
    for (uint32_t c = 0; c < channels; ++c)
        std::fill (output[c], output[c] + numSamples, 0.0f);

    // The workers follow the caller's scheduling; its kernel id is cached per thread.
    const pid_t caller = DspThread::currentThreadId();
    forEachFftStage ([caller] (ConvolutionEngineFftStage& stage) { stage.publishDriver (caller); });

    const uint32_t blockSize = getInternalBlockSize();
    const bool isNonRealtime = nonRealtime.load (std::memory_order_relaxed);
    const float* chunkInput[2] {};
    float* chunkOutput[2] {};

    for (uint32_t done = 0; done < numSamples;)
    {
        if (blockPos == 0)
            switchIrSetIfDue (wakeUps);

        const uint32_t chunk = std::min (numSamples - done, blockSize - blockPos);

        for (uint32_t c = 0; c < channels; ++c)
        {
            float* clean = cleanInput.get() + static_cast<std::size_t> (c) * blockSize;
            copyFinite (input[c] + done, clean, chunk);
            chunkInput[c] = clean;
            chunkOutput[c] = output[c] + done;
        }

        processChunk (chunkInput, chunkOutput, chunk, isNonRealtime, wakeUps);

        blockPos = blockPos + chunk == blockSize ? 0 : blockPos + chunk;
        done += chunk;
    }
    clockPosition += numSamples;
}

void ConvolutionEngine::setInlineOutputMuted (bool muted) noexcept
{
    if (usesDirectStage)
        directStage.setOutputMuted (muted);
    const uint32_t lead = getUnmuteLeadSamples();
    forEachFftStage ([muted, lead] (ConvolutionEngineFftStage& stage) { stage.setOutputMuted (muted, lead); });
}

void ConvolutionEngine::processChunk (const float* const* input, float* const* output, uint32_t numSamples, bool isNonRealtime,
                                      WakeBatch& wakeUps)
{
    if (usesDirectStage)
        directStage.process (input, output, numSamples);

    forEachFftStage (
        [&] (ConvolutionEngineFftStage& stage)
        {
            if (stage.isActive())
                stage.process (input, output, numSamples, isNonRealtime, wakeUps);
        });
}

// At the start of an internal block: switches when this block completes a block of every active
// stage (so every stage's next job starts from the new set), once the jobs still pending, which
// read the old set, have completed.
void ConvolutionEngine::switchIrSetIfDue (WakeBatch& wakeUps)
{
    const uint8_t requested = requestedSet.load (std::memory_order_relaxed);
    if (requested == selectedSet.load (std::memory_order_relaxed))
        return;

    bool atBoundary = true;
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage)
                     { atBoundary = atBoundary && (! stage.isActive() || stage.isBlockCompletedNext()); });

    if (! atBoundary)
        return;
    forEachFftStage (
        [&wakeUps] (ConvolutionEngineFftStage& stage)
        {
            if (stage.isActive())
                stage.finishPendingJobs (wakeUps);
        });

    if (usesDirectStage)
        directStage.selectIrSet (requested);
    forEachFftStage ([requested] (ConvolutionEngineFftStage& stage) { stage.selectIrSet (requested); });
    selectedSet.store (requested, std::memory_order_release);
}

void ConvolutionEngine::requestIrSet (uint8_t set) noexcept
{
    requestedSet.store (set != 0 ? 1 : 0, std::memory_order_relaxed);
}

void ConvolutionEngine::setNonRealtime (bool shouldBeNonRealtime) noexcept
{
    nonRealtime.store (shouldBeNonRealtime, std::memory_order_relaxed);
}

uint64_t ConvolutionEngine::getOverrunCount() const noexcept
{
    return overrunCount.load (std::memory_order_relaxed);
}
