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
    // compiler vectorises and fast-math cannot fold away). True when every sample copied is zero.
    bool copyFinite (const float* __restrict source, float* __restrict destination, uint32_t numSamples) noexcept
    {
        constexpr uint32_t exponentMask = 0x7f800000u;
        constexpr uint32_t magnitudeMask = 0x7fffffffu;
        uint32_t any = 0;
        for (uint32_t i = 0; i < numSamples; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, source + i, sizeof (bits));
            const bool finite = (bits & exponentMask) != exponentMask;
            destination[i] = finite ? source[i] : 0.0f;
            any |= finite ? (bits & magnitudeMask) : 0u;
        }
        return any == 0;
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
        directStage.prepare (newNumChannels);

    std::size_t next = 0;
    if (! usesDirectStage)
        fftStages[next++] = ConvolutionEngineFftStage::create (newBlockSize, ConvolutionEngineFftStage::Kind::head, overrunCount);

    // Delayed stages whose piece [2N, ...) starts inside the capacity, each with the partitions
    // the capacity can reach: from the end of the direct stage's or the head's piece on.
    const uint32_t firstDelayed =
        usesDirectStage ? std::max (newBlockSize, shortestDelayedStage) : newBlockSize * ConvolutionEngineFftStage::headPartitions / 2;
    for (uint32_t n = firstDelayed; n <= tailPartitionSize && 2 * n < newCapacity; n *= 2)
    {
        fftStages[next++] = ConvolutionEngineFftStage::create (n, ConvolutionEngineFftStage::Kind::delayed, overrunCount);
    }

    // The IR-set layout: the time-domain head, then the FFT stages' spectra from C on.
    irSetHeadLength = usesDirectStage ? directStage.getLength() : newBlockSize;
    irSetFftStart = usesDirectStage ? directStage.getLength() : 0;
    uint32_t longestStageBlock = 0;

    bool allocated = cleanInput.allocate (static_cast<std::size_t> (newNumChannels) * newBlockSize)
                     && fadeInput.allocate (static_cast<std::size_t> (newNumChannels) * newBlockSize);
    std::size_t bytes = cleanInput.getBytes() + fadeInput.getBytes();

    forEachFftStage (
        [&] (ConvolutionEngineFftStage& stage)
        {
            const uint32_t n = stage.getBlockSize();
            const uint32_t reach = (newCapacity - stage.getPieceStart() + n - 1) / n;
            const uint32_t partitions = n == tailPartitionSize ? reach : std::min (reach, delayedStagePartitions);

            allocated = allocated && stage.prepare (newBlockSize, newNumChannels, partitions, std::max (longestCall, newBlockSize));
            stage.setSpectraStart (irSetHeadLength + 2 * static_cast<std::size_t> (stage.getPieceStart() - irSetFftStart));
            longestStageBlock = std::max (longestStageBlock, n);
            bytes += stage.getAllocatedBytes();
        });

    // The change lead: a whole number of internal blocks, at least the longest call.
    const uint32_t lead = std::max ({ longestCall, minimumChangeLead, newBlockSize });
    changeLead.store ((lead + newBlockSize - 1) / newBlockSize * newBlockSize, std::memory_order_relaxed);

    // Silence longer than this leaves every stage's buffers all zeros (see process).
    uint32_t span = usesDirectStage ? directStage.getLength() : 0;
    forEachFftStage ([&span] (ConvolutionEngineFftStage& stage) { span = std::max (span, stage.getSilenceSpan()); });
    silenceSpan = span + newBlockSize;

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
    phase = Phase::steady;
    retirePending = false;
    playingSet = 0;
    silentRun = 0;
    prepared.store (true, std::memory_order_release);
    return true;
}

void ConvolutionEngine::release()
{
    prepared.store (false, std::memory_order_release);

    forEachFftStage ([] (ConvolutionEngineFftStage& stage) { stage.detachWorker(); });
    for (auto& stage : fftStages)
        stage.reset();

    cleanInput.release();
    fadeInput.release();
    irSetFftWork.release();
    usesDirectStage = false;
    irLength.store (0, std::memory_order_release);
    allocatedBytes.store (0, std::memory_order_relaxed);
    internalBlockSize.store (0, std::memory_order_relaxed);
    numChannels.store (0, std::memory_order_relaxed);
    irCapacity.store (0, std::memory_order_relaxed);
}

void ConvolutionEngine::reset()
{
    if (! isPrepared())
        return;

    // A change under way ends where it is: the selected set plays alone.
    const uint8_t selected = selectedSet.load (std::memory_order_relaxed);
    forEachFftStage ([selected] (ConvolutionEngineFftStage& stage) { stage.reset (selected); });
    if (usesDirectStage)
        directStage.reset (selected);
    requestedSet.store (selected, std::memory_order_relaxed);
    playingSet = selected;
    phase = Phase::steady;
    retirePending = false;
    silentRun = 0;
    blockPos = 0;
}

void ConvolutionEngine::clearIr()
{
    static constexpr const float* noChannels[matrixIrChannels] {};
    const uint32_t channels[2] { getNumChannels(), getNumChannels() };
    if (usesDirectStage)
        directStage.setIr (noChannels, noChannels, 0, channels);
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.setIr (noChannels, noChannels, 0, channels); });
    irLength.store (0, std::memory_order_release);
}

uint32_t ConvolutionEngine::setChannelCount (uint8_t setChannels) const noexcept
{
    const uint32_t engineChannels = getNumChannels();
    if (setChannels == 0 || setChannels == engineChannels)
        return engineChannels;
    return engineChannels == 2 && setChannels == matrixIrChannels ? matrixIrChannels : 0;
}

bool ConvolutionEngine::hasNeededChannels (const float* const* set, uint8_t setChannels) const noexcept
{
    const uint32_t count = setChannelCount (setChannels);
    if (count == 0)
        return false;
    if (set == nullptr)
        return true;  // a null set: silence
    for (uint32_t c = 0; c < count; ++c)
        if (set[c] == nullptr)
            return false;
    return true;
}

bool ConvolutionEngine::setIr (const float* const* set0, const float* const* set1, uint32_t newIrLength, uint8_t set0Channels,
                               uint8_t set1Channels)
{
    const bool pointersPresent = hasNeededChannels (set0, set0Channels) && hasNeededChannels (set1, set1Channels);
    const uint32_t channels[2] { setChannelCount (set0Channels), setChannelCount (set1Channels) };

    // First wait for the jobs still running: they read the IR pointers and partition counts.
    reset();

    if (! isPrepared() || ! pointersPresent || newIrLength == 0 || newIrLength > irCapacity.load (std::memory_order_relaxed))
    {
        clearIr();
        return false;
    }

    if (usesDirectStage)
        directStage.setIr (set0, set1, newIrLength, channels);
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.setIr (set0, set1, newIrLength, channels); });

    requestedLength = newIrLength;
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
bool ConvolutionEngine::prepareIrSet (float* const* set, uint32_t length, uint8_t setChannels) const noexcept
{
    if (set == nullptr || ! hasNeededChannels (set, setChannels) || getIrSetBufferLength (length) == 0)
        return false;
    const uint32_t channels = setChannelCount (setChannels);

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

bool ConvolutionEngine::setUnselectedIrSet (const float* const* set, uint8_t setChannels) noexcept
{
    const uint8_t selected = selectedSet.load (std::memory_order_acquire);
    if (! isPrepared() || ! hasIr() || requestedSet.load (std::memory_order_relaxed) != selected || ! hasNeededChannels (set, setChannels))
        return false;

    const auto unselected = static_cast<uint8_t> (1 - selected);
    const uint32_t channels = setChannelCount (setChannels);
    if (usesDirectStage)
        directStage.setIrSet (unselected, set, channels);
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.setIrSet (unselected, set, channels); });
    return true;
}

void ConvolutionEngine::process (const float* const* input, float* const* output, uint32_t numSamples, WakeBatch* wakeUps)
{
    if (wakeUps != nullptr)
    {
        processWith (input, output, numSamples, *wakeUps);
        return;
    }
    WakeBatch ownWakeUps;  // committed when the call ends
    processWith (input, output, numSamples, ownWakeUps);
}

void ConvolutionEngine::processWith (const float* const* input, float* const* output, uint32_t numSamples, WakeBatch& wakeUps)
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

    // The workers' rule reads the caller's scheduling (WorkerPool); its kernel id is cached per thread.
    const pid_t caller = DspThread::currentThreadId();
    forEachFftStage ([caller] (ConvolutionEngineFftStage& stage) { stage.publishDriver (caller); });

    const uint32_t blockSize = getInternalBlockSize();
    const bool isNonRealtime = nonRealtime.load (std::memory_order_relaxed);
    const float* chunkInput[2] {};
    float* chunkOutput[2] {};
    float* chunkFade[2] {};

    for (uint32_t done = 0; done < numSamples;)
    {
        if (blockPos == 0)
            advanceChange (isNonRealtime, wakeUps);

        const uint32_t chunk = std::min (numSamples - done, blockSize - blockPos);
        const bool fading = phase == Phase::fading;

        bool silent = true;
        for (uint32_t c = 0; c < channels; ++c)
        {
            float* clean = cleanInput.get() + static_cast<std::size_t> (c) * blockSize;
            silent = copyFinite (input[c] + done, clean, chunk) && silent;
            chunkInput[c] = clean;
            chunkOutput[c] = output[c] + done;
            chunkFade[c] = fadeInput.get() + static_cast<std::size_t> (c) * blockSize;
            if (fading)
                std::fill (chunkFade[c], chunkFade[c] + chunk, 0.0f);
        }

        // After silence longer than every stage holds, their buffers are all zeros and the output
        // is silent (already written): the stages only move on, until a sample is not silent.
        // In real time only once the workers are idle (no job touches a buffer while the stages are
        // skipped); offline the audio thread completes their jobs, so that renders skip alike.
        const bool skippable = silent && silentRun >= silenceSpan && silenceSkipping && phase == Phase::steady && ! retirePending
                               && requestedSet.load (std::memory_order_relaxed) == playingSet;
        if (skippable && isNonRealtime)
            forEachFftStage ([&wakeUps] (ConvolutionEngineFftStage& stage) { stage.finishPendingJobs (wakeUps); });
        const bool skip = skippable && stagesIdle();
        silentRun = silent ? silentRun + chunk : 0;
        if (skip)
        {
            if (usesDirectStage)
                directStage.skipSilence (chunk);
            forEachFftStage ([chunk] (ConvolutionEngineFftStage& stage) { stage.skipSilence (chunk); });
            skippedSamples += chunk;
            blockPos = blockPos + chunk == blockSize ? 0 : blockPos + chunk;
            done += chunk;
            continue;
        }

        // Outputs by set: the playing set into the output, the incoming one during the crossfade.
        float* const* outputs[2] {};
        outputs[playingSet] = chunkOutput;
        if (fading)
            outputs[incomingSet] = chunkFade;
        processChunk (chunkInput, outputs, chunk, isNonRealtime, wakeUps);
        if (fading)
            crossfade (chunkOutput, chunkFade, chunk);
        if (phase == Phase::leading)
            leadLeft -= std::min (leadLeft, chunk);

        blockPos = blockPos + chunk == blockSize ? 0 : blockPos + chunk;
        done += chunk;
    }
}

bool ConvolutionEngine::stagesIdle() noexcept
{
    bool idle = true;
    forEachFftStage ([&idle] (ConvolutionEngineFftStage& stage) { idle = idle && stage.isIdle(); });
    return idle;
}

void ConvolutionEngine::processChunk (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool isNonRealtime,
                                      WakeBatch& wakeUps)
{
    if (usesDirectStage)
        directStage.process (input, outputs, numSamples);

    // Every stage keeps its input history, even where the sets have no partitions: a longer IR
    // may come in.
    forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.process (input, outputs, numSamples, isNonRealtime, wakeUps); });
}

// output = cos * output + sin * incoming, the angle going from 0 to pi / 2 over the fade; past its
// end the incoming set alone. The gains rotate per sample, so they fall on the same samples
// whatever the call lengths.
void ConvolutionEngine::crossfade (float* const* output, const float* const* incomingOutput, uint32_t numSamples) noexcept
{
    const uint32_t channels = getNumChannels();
    for (uint32_t i = 0; i < numSamples; ++i)
    {
        float outgoing = 0.0f, incoming = 1.0f;
        if (fadePosition < fadeLength)
        {
            outgoing = static_cast<float> (fadeCos);
            incoming = static_cast<float> (fadeSin);
            const double c = fadeCos * fadeStepCos - fadeSin * fadeStepSin;
            fadeSin = fadeSin * fadeStepCos + fadeCos * fadeStepSin;
            fadeCos = c;
            ++fadePosition;
        }
        for (uint32_t c = 0; c < channels; ++c)
            output[c][i] = outgoing * output[c][i] + incoming * incomingOutput[c][i];
    }
}

// At the start of an internal block: moves the change on (see the class comment). Only the
// report that the old set is free (retire) depends on the workers' timing, never the output.
void ConvolutionEngine::advanceChange (bool isNonRealtime, WakeBatch& wakeUps)
{
    if (retirePending)
        retireIfDone (isNonRealtime, wakeUps);

    if (phase == Phase::steady)
    {
        const uint8_t requested = requestedSet.load (std::memory_order_relaxed);
        if (requested == playingSet)
            return;
        if (retirePending)
        {
            // The set it would free comes back in: the set playing is the one to keep now.
            retirePending = false;
            selectedSet.store (playingSet, std::memory_order_release);
        }
        incomingSet = requested;
        fadeLength = requestedFade;
        if (usesDirectStage)
        {
            directStage.setIrLength (incomingSet, requestedLength);
            directStage.beginSet (incomingSet);
        }
        forEachFftStage (
            [&] (ConvolutionEngineFftStage& stage)
            {
                stage.setIrLength (incomingSet, requestedLength);
                stage.beginSet (incomingSet, wakeUps);
            });
        leadLeft = getChangeLeadSamples();
        phase = Phase::leading;
    }

    if (phase == Phase::leading && leadLeft == 0)
    {
        forEachFftStage ([&] (ConvolutionEngineFftStage& stage) { stage.makeAudible (isNonRealtime, wakeUps); });
        constexpr double quarterTurn = 1.57079632679489661923;
        const double step = quarterTurn / static_cast<double> (fadeLength);
        fadeCos = 1.0;
        fadeSin = 0.0;
        fadeStepCos = std::cos (step);
        fadeStepSin = std::sin (step);
        fadePosition = 0;
        phase = Phase::fading;
        return;
    }

    if (phase == Phase::fading && fadePosition >= fadeLength)
    {
        const auto outgoing = static_cast<uint8_t> (1 - incomingSet);
        if (usesDirectStage)
            directStage.endSet (outgoing);
        std::size_t index = 0;
        for (auto& stage : fftStages)
        {
            if (stage != nullptr)
            {
                stage->endSet (outgoing);
                retireJobs[index] = stage->getJobsIssued();
            }
            ++index;
        }
        playingSet = incomingSet;
        phase = Phase::steady;
        retirePending = true;
        retireIfDone (isNonRealtime, wakeUps);
    }
}

// The old set is free once every job issued before the crossfade's end has completed; offline
// the audio thread completes them at once, so that the caller sees it on the same sample every
// time.
void ConvolutionEngine::retireIfDone (bool isNonRealtime, WakeBatch& wakeUps)
{
    bool done = true;
    std::size_t index = 0;
    for (auto& stage : fftStages)
    {
        if (stage != nullptr)
        {
            if (isNonRealtime)
                stage->finishPendingJobs (wakeUps);
            done = done && stage->hasCompleted (retireJobs[index]);
        }
        ++index;
    }
    if (done)
    {
        retirePending = false;
        selectedSet.store (playingSet, std::memory_order_release);
    }
}

void ConvolutionEngine::requestIrSet (uint8_t set, uint32_t fadeSamples, uint32_t setIrLength) noexcept
{
    const auto wanted = static_cast<uint8_t> (set != 0 ? 1 : 0);
    // Taken up when the next change starts (advanceChange reads them there only).
    requestedFade = std::max (fadeSamples, 1u);
    const uint32_t length = setIrLength != 0 ? setIrLength : getIrLength();
    requestedLength = std::min (length, irCapacity.load (std::memory_order_relaxed));
    requestedSet.store (wanted, std::memory_order_relaxed);
}

void ConvolutionEngine::setNonRealtime (bool shouldBeNonRealtime) noexcept
{
    nonRealtime.store (shouldBeNonRealtime, std::memory_order_relaxed);
}

uint64_t ConvolutionEngine::getOverrunCount() const noexcept
{
    return overrunCount.load (std::memory_order_relaxed);
}
