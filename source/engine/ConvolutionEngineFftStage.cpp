#include "engine/ConvolutionEngineFftStage.h"

#include "engine/Futex.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
    // A partial chunk is summed in the time domain while it needs at most this many products per
    // sample of the stage block, about what the two transforms of the FFT route cost.
    constexpr uint64_t directPartialProductsPerBlockSample = 8;
    // The cached IR spectra carry the inverse transform's 1/(2N) already, so products need no more.
    constexpr float cachedSpectrumScaling = 1.0f;

    void addInto (float* __restrict destination, const float* __restrict source, uint32_t numSamples) noexcept
    {
        for (uint32_t i = 0; i < numSamples; ++i)
            destination[i] += source[i];
    }
}  // namespace

ConvolutionEngineFftStage::ConvolutionEngineFftStage (uint32_t blockSizeIn, Kind kindIn, std::atomic<uint64_t>& overrunCounter)
    : blockSize (blockSizeIn), kind (kindIn), overruns (overrunCounter)
{}

ConvolutionEngineFftStage::~ConvolutionEngineFftStage()
{
    release();
}

uint32_t ConvolutionEngineFftStage::shortestThreadedBlock (uint32_t longestCall) noexcept
{
    // Doubling stops before it would overflow: no stage block comes near.
    uint32_t shortest = 2 * longestInlineBlock;
    while (shortest < longestCall && shortest <= std::numeric_limits<uint32_t>::max() / 2)
        shortest *= 2;
    return shortest;
}

// Rate-monotonic order among the workers, which follow the audio thread's scheduling: the shorter
// a stage's block, the sooner its job is due, so the higher its priority. The shortest block that
// can be threaded ranks 0, each doubling one lower. Without it a short job would queue behind a
// long one for a whole slice.
int ConvolutionEngineFftStage::workerRank (uint32_t n)
{
    int rank = 0;
    for (uint32_t shortest = shortestThreadedBlock (0); shortest < n; shortest *= 2)
        ++rank;
    return rank;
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

bool ConvolutionEngineFftStage::prepare (uint32_t internalBlockSize, uint8_t numChannels, uint32_t capacity, uint32_t longestCall)
{
    release();

    internalBlock = internalBlockSize;
    channels = numChannels;
    const bool head = kind == Kind::head;
    partitionCapacity = head ? headPartitions : capacity;
    // A head recomputes at its own block boundary, from the spectra its partitions read.
    ringSlots = head ? headPartitions : capacity + extraRingSlots;
    threaded = ! head && blockSize >= shortestThreadedBlock (longestCall);
    spreadSlots = head ? 1 : blockSize / internalBlockSize;

    const std::size_t n = blockSize;
    const std::size_t perSet = channels * n;
    bool allocated = inputs.allocate ((head ? 1 : 2) * perSet) && overlaps.allocate (2 * perSet)
                     && spectra.allocate (channels * ringSlots * 2 * n) && work.allocate (2 * n) && accumulator.allocate (2 * n);
    allocated = allocated && (head ? partialBase.allocate (2 * perSet) : outputs.allocate (2 * 2 * perSet));

    // Without a worker (none could be started) the jobs run inline, at the end of each block.
    if (allocated && threaded)
    {
        worker = sharedWorkerFor (blockSize);
        if (worker != nullptr && ! worker->attach (*this))
            worker = nullptr;
        threaded = worker != nullptr;
    }
    if (threaded)
        spreadSlots = 1;

    // The transforms work in the stage's own area, never on the stack: the audio thread, whose
    // stack is the host's, may run a threaded stage's job too (one job at a time, see finishJobs).
    allocated = allocated && fftScratch.allocate (2 * n);

    if (! allocated || ! plan.create (static_cast<uint32_t> (2 * n), fftScratch.get()))
    {
        release();
        return false;
    }

    reset();
    return true;
}

void ConvolutionEngineFftStage::detachWorker()
{
    if (worker != nullptr)
        worker->detach (*this);
}

void ConvolutionEngineFftStage::release()
{
    detachWorker();
    worker = nullptr;
    plan.destroy();

    for (auto* buffer : { &inputs, &outputs, &overlaps, &spectra, &work, &accumulator, &fftScratch, &partialBase })
        buffer->release();

    numPartitions = {};
    threaded = false;
}

void ConvolutionEngineFftStage::reset (uint8_t set)
{
    if (threaded)
    {
        WakeBatch wakeUps;
        finishJobs (issuedCount, wakeUps);
    }

    for (auto* buffer : { &inputs, &outputs, &overlaps, &spectra, &work, &accumulator, &partialBase })
        buffer->clear();

    writePos = 0;
    blockCount = 0;
    setMask = static_cast<uint8_t> (1u << (set & 1u));
    partialReady = 0;
    blockJob = {};
    recomputeJob = 0;
    issuedCount = 0;
    inlineSteps = 0;
    inlineStepsRun = 0;

    // Issued before claimed and completed, all released: a worker that sees the new completion
    // count (acquire) also sees the new issue count, so it never runs a job from before the reset.
    jobsIssued.store (0, std::memory_order_release);
    jobsClaimed.store (0, std::memory_order_release);
    jobsCompleted.store (0, std::memory_order_release);
}

void ConvolutionEngineFftStage::setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2])
{
    const bool hasIr = irLength > 0;
    setIrSet (0, hasIr ? set0 : nullptr, setChannels[0]);
    setIrSet (1, hasIr ? set1 : nullptr, setChannels[1]);
    setIrLength (0, irLength);
    setIrLength (1, irLength);
}

void ConvolutionEngineFftStage::setIrLength (uint8_t set, uint32_t irLength) noexcept
{
    const uint32_t start = getPieceStart();
    const uint32_t partitions = partitionsFor (irLength);
    numPartitions[set & 1u] = partitions;
    lastPartitionLength[set & 1u] = partitions > 0 ? std::min (irLength - start, partitions * blockSize) - (partitions - 1) * blockSize : 0;
}

void ConvolutionEngineFftStage::setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept
{
    set &= 1u;
    matrix[set] = channels == 2 && setChannels == matrixIrChannels;
    const uint32_t used = matrix[set] ? matrixIrChannels : channels;
    for (uint32_t c = 0; c < matrixIrChannels; ++c)
        irChannels[set][c] = channelPointers != nullptr && c < used ? channelPointers[c] : nullptr;
}

uint32_t ConvolutionEngineFftStage::partitionsFor (uint32_t irLength) const noexcept
{
    const uint32_t start = getPieceStart();
    const uint64_t capacitySamples = static_cast<uint64_t> (partitionCapacity) * blockSize;
    const uint64_t pieceLength = irLength > start ? std::min<uint64_t> (irLength - start, capacitySamples) : 0;
    return static_cast<uint32_t> ((pieceLength + blockSize - 1) / blockSize);
}

std::size_t ConvolutionEngineFftStage::getAllocatedBytes() const noexcept
{
    std::size_t bytes = plan.getAllocatedBytes();
    for (const auto* buffer : { &inputs, &outputs, &overlaps, &spectra, &work, &accumulator, &fftScratch, &partialBase })
        bytes += buffer->getBytes();
    return bytes;
}

float* ConvolutionEngineFftStage::inputBlock (uint64_t block, uint32_t channel) const noexcept
{
    const std::size_t parity = kind == Kind::head ? 0 : (block & 1u);
    return inputs.get() + (parity * channels + channel) * blockSize;
}

float* ConvolutionEngineFftStage::outputBlock (uint32_t set, uint64_t block, uint32_t channel) const noexcept
{
    return outputs.get() + ((static_cast<std::size_t> (set) * 2 + (block & 1u)) * channels + channel) * blockSize;
}

float* ConvolutionEngineFftStage::overlap (uint32_t set, uint32_t channel) const noexcept
{
    return overlaps.get() + (static_cast<std::size_t> (set) * channels + channel) * blockSize;
}

float* ConvolutionEngineFftStage::spectrum (uint32_t channel, uint64_t block) const noexcept
{
    const auto slot = static_cast<std::size_t> (block % ringSlots);
    return spectra.get() + (static_cast<std::size_t> (channel) * ringSlots + slot) * 2 * blockSize;
}

const float* ConvolutionEngineFftStage::irSpectra (uint32_t set, uint32_t channel) const noexcept
{
    const float* channelStart = irChannels[set][channel];
    return channelStart != nullptr ? channelStart + spectraStart : nullptr;
}

const float* ConvolutionEngineFftStage::pathSpectra (uint32_t set, uint32_t input, uint32_t output) const noexcept
{
    if (matrix[set])
        return irSpectra (set, 2 * input + output);
    return input == output ? irSpectra (set, output) : nullptr;
}

bool ConvolutionEngineFftStage::sumProducts (uint32_t set, uint32_t output, uint64_t newest, uint32_t partitions)
{
    if (irSpectra (set, 0) == nullptr || partitions == 0)
        return false;

    const std::size_t spectrumLength = 2 * static_cast<std::size_t> (blockSize);
    float* const sum = accumulator.get();
    std::memset (sum, 0, spectrumLength * sizeof (float));
    for (uint32_t input = 0; input < channels; ++input)
    {
        const float* ir = pathSpectra (set, input, output);
        if (ir == nullptr)
            continue;
        // Blocks before the first are silence: their ring slots are never read.
        for (uint64_t k = 0; k < partitions && k <= newest; ++k)
            plan.multiplyAccumulate (ir + k * spectrumLength, spectrum (input, newest - k), sum, cachedSpectrumScaling);
    }
    plan.backward (sum, sum);
    return true;
}

void ConvolutionEngineFftStage::process (const float* const* input, float* const* const outputsBySet[2], uint32_t numSamples,
                                         bool nonRealtime, WakeBatch& wakeUps)
{
    if (kind == Kind::head)
        processHead (input, outputsBySet, numSamples);
    else
        processDelayed (input, outputsBySet, numSamples, nonRealtime, wakeUps);
}

void ConvolutionEngineFftStage::processHead (const float* const* input, float* const* const outputsBySet[2], uint32_t numSamples)
{
    const uint32_t pos = writePos;

    for (uint32_t c = 0; c < channels; ++c)
        std::memcpy (inputBlock (0, c) + pos, input[c], numSamples * sizeof (float));

    if (pos + numSamples < blockSize)
    {
        for (uint32_t set = 0; set < 2; ++set)
            if (outputsBySet[set] != nullptr)
                convolvePartial (set, outputsBySet[set], pos, numSamples);
        writePos = pos + numSamples;
        return;
    }

    const uint64_t block = blockCount;
    const float* const sum = accumulator.get();

    // Every input's spectrum first: a matrix set's outputs read both.
    for (uint32_t c = 0; c < channels; ++c)
        transformInput (block, c);
    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
        {
            if ((setMask & (1u << set)) == 0)
                continue;
            float* tail = overlap (set, c);
            float* out = outputsBySet[set] != nullptr ? outputsBySet[set][c] : nullptr;
            if (sumProducts (set, c, block, numPartitions[set]))
            {
                if (out != nullptr)
                    for (uint32_t i = 0; i < numSamples; ++i)
                        out[i] += sum[pos + i] + tail[pos + i];
                std::memcpy (tail, sum + blockSize, blockSize * sizeof (float));
            }
            else
            {
                if (out != nullptr)
                    addInto (out, tail + pos, numSamples);
                std::memset (tail, 0, blockSize * sizeof (float));
            }
        }
    }

    writePos = 0;
    blockCount = block + 1;
    partialReady = 0;
}

// The part of the current block's output that older blocks contribute: each earlier block's
// spectrum times the partition of its age, plus the overlap that the last completed block left.
// Computed once per block and set, when the first partial chunk asks for it.
void ConvolutionEngineFftStage::preparePartialBase (uint32_t set)
{
    float* const sum = accumulator.get();
    const std::size_t spectrumLength = 2 * static_cast<std::size_t> (blockSize);

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* base = partialBase.get() + (static_cast<std::size_t> (set) * channels + c) * blockSize;
        const float* tail = overlap (set, c);

        if (numPartitions[set] > 1 && irSpectra (set, 0) != nullptr && blockCount > 0)
        {
            std::memset (sum, 0, spectrumLength * sizeof (float));
            for (uint32_t input = 0; input < channels; ++input)
                if (const float* ir = pathSpectra (set, input, c); ir != nullptr)
                    // Blocks before the first are silence: their ring slots are never read.
                    for (uint64_t k = 1; k < numPartitions[set] && k <= blockCount; ++k)
                        plan.multiplyAccumulate (ir + k * spectrumLength, spectrum (input, blockCount - k), sum, cachedSpectrumScaling);
            plan.backward (sum, sum);

            for (uint32_t i = 0; i < blockSize; ++i)
                base[i] = sum[i] + tail[i];
        }
        else
        {
            std::memcpy (base, tail, blockSize * sizeof (float));
        }
    }

    partialReady = static_cast<uint8_t> (partialReady | (1u << set));
}

// Output [position, position + numSamples) of a block that is not complete yet: the block's
// samples so far convolved with the first partition, plus the older blocks' part. Samples not yet
// received count as zero, which leaves every output up to the newest sample exact. Short chunks
// take the time-domain sum with the set's time-domain head (numSamples x known products), longer
// ones the zero-padded FFT times the cached first partition's spectrum.
void ConvolutionEngineFftStage::convolvePartial (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples)
{
    if ((partialReady & (1u << set)) == 0)
        preparePartialBase (set);

    const float* const bases = partialBase.get() + static_cast<std::size_t> (set) * channels * blockSize;
    if (irSpectra (set, 0) == nullptr || numPartitions[set] == 0)
    {
        // A null set: only the overlap that older blocks left is heard.
        for (uint32_t c = 0; c < channels; ++c)
            addInto (output[c], bases + static_cast<std::size_t> (c) * blockSize + position, numSamples);
        return;
    }

    if (matrix[set])
    {
        convolvePartialMatrix (set, output, position, numSamples, bases);
        return;
    }

    const uint32_t known = position + numSamples;
    const bool direct = static_cast<uint64_t> (numSamples) * known <= directPartialProductsPerBlockSample * blockSize;

    if (direct)
    {
        const uint32_t taps = numPartitions[set] == 1 ? lastPartitionLength[set] : blockSize;

        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x = inputBlock (0, c);
            const float* h = irChannels[set][c];  // the time-domain head, from sample 0
            const float* base = bases + static_cast<std::size_t> (c) * blockSize;
            float* out = output[c];

            for (uint32_t i = 0; i < numSamples; ++i)
            {
                const uint32_t t = position + i;
                const uint32_t oldest = t >= taps ? t - taps + 1 : 0;
                float sum = 0.0f;
                for (uint32_t j = oldest; j <= t; ++j)
                    sum += x[j] * h[t - j];
                out[i] += sum + base[t];
            }
        }
        return;
    }

    float* const workArea = work.get();
    float* const sum = accumulator.get();

    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memcpy (workArea, inputBlock (0, c), known * sizeof (float));
        std::memset (workArea + known, 0, (2 * blockSize - known) * sizeof (float));
        plan.forward (workArea, workArea);

        std::memset (sum, 0, 2 * blockSize * sizeof (float));
        plan.multiplyAccumulate (irSpectra (set, c), workArea, sum, cachedSpectrumScaling);
        plan.backward (sum, sum);

        const float* base = bases + static_cast<std::size_t> (c) * blockSize;
        float* out = output[c];
        for (uint32_t i = 0; i < numSamples; ++i)
            out[i] += sum[position + i] + base[position + i];
    }
}

// convolvePartial for a matrix set: each output sums both inputs' paths. The FFT route transforms
// each input once, into the ring slot of the block being collected (see spectra), and each
// output once back.
void ConvolutionEngineFftStage::convolvePartialMatrix (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples,
                                                       const float* bases)
{
    const uint32_t known = position + numSamples;
    const bool direct = static_cast<uint64_t> (numSamples) * known <= directPartialProductsPerBlockSample * blockSize;

    if (direct)
    {
        const uint32_t taps = numPartitions[set] == 1 ? lastPartitionLength[set] : blockSize;

        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x0 = inputBlock (0, 0);
            const float* x1 = inputBlock (0, 1);
            const float* h0 = irChannels[set][c];      // the time-domain heads, from sample 0
            const float* h1 = irChannels[set][2 + c];  // input 0 to c, input 1 to c
            const float* base = bases + static_cast<std::size_t> (c) * blockSize;
            float* out = output[c];

            for (uint32_t i = 0; i < numSamples; ++i)
            {
                const uint32_t t = position + i;
                const uint32_t oldest = t >= taps ? t - taps + 1 : 0;
                float sum = 0.0f;
                for (uint32_t j = oldest; j <= t; ++j)
                    sum += x0[j] * h0[t - j] + x1[j] * h1[t - j];
                out[i] += sum + base[t];
            }
        }
        return;
    }

    float* const workArea = work.get();
    float* const sum = accumulator.get();
    const uint64_t block = blockCount;

    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memcpy (workArea, inputBlock (0, c), known * sizeof (float));
        std::memset (workArea + known, 0, (2 * blockSize - known) * sizeof (float));
        plan.forward (workArea, spectrum (c, block));
    }

    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memset (sum, 0, 2 * blockSize * sizeof (float));
        for (uint32_t input = 0; input < channels; ++input)
            plan.multiplyAccumulate (pathSpectra (set, input, c), spectrum (input, block), sum, cachedSpectrumScaling);
        plan.backward (sum, sum);

        const float* base = bases + static_cast<std::size_t> (c) * blockSize;
        float* out = output[c];
        for (uint32_t i = 0; i < numSamples; ++i)
            out[i] += sum[position + i] + base[position + i];
    }
}

void ConvolutionEngineFftStage::processDelayed (const float* const* input, float* const* const outputsBySet[2], uint32_t numSamples,
                                                bool nonRealtime, WakeBatch& wakeUps)
{
    const uint64_t block = blockCount;

    // The output about to be played comes from the job of two blocks ago, which last read the
    // input block about to be refilled: it is due now.
    if (threaded && writePos == 0 && block >= 2)
    {
        const uint64_t due = blockJob[block & 1u] + 1;
        if (jobsCompleted.load (std::memory_order_acquire) < due)
        {
            if (! nonRealtime)
                overruns.fetch_add (1, std::memory_order_relaxed);
            finishJobs (due, wakeUps);
        }
    }

    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
            if (outputsBySet[set] != nullptr)
                addInto (outputsBySet[set][c], outputBlock (set, block, c) + writePos, numSamples);
        std::memcpy (inputBlock (block, c) + writePos, input[c], numSamples * sizeof (float));
    }

    writePos += numSamples;
    if (writePos == blockSize)
    {
        writePos = 0;
        blockCount = block + 1;
        Job job;
        job.block = block;
        job.mask = setMask;
        job.partitions = numPartitions;
        if (threaded)
        {
            blockJob[block & 1u] = issuedCount;
            issue (job, wakeUps);
        }
        else
        {
            startInlineJob (job);
        }
    }

    // At each internal block's end the inline job runs its share: by the end of its last slot
    // (the internal block before its output is first played) all of it.
    if (inlineStepsRun < inlineSteps && writePos % internalBlock == 0)
        runInlineSteps (stepsDueBy (writePos / internalBlock));
}

// The steps of an inline job due by the end of slot `slot` (0 ... spreadSlots - 1). Step j runs at
// the middle of its share of the slots, slot floor ((j + 1/2) M / S) for S steps over M slots: the
// last one at slot M - 1 at the latest, and with fewer steps than slots, stages of different
// blocks (M a power of two, S alike) land on different slots (M / S = 2: odd slots; 4: slots 2
// mod 4; 8: 4 mod 8), so that they do not pile up on the same internal block.
uint32_t ConvolutionEngineFftStage::stepsDueBy (uint32_t slot) const noexcept
{
    // The j with (j + 1/2) M / S < slot + 1, i.e. j < ((2 slot + 2) S - M) / 2M.
    const uint64_t m = spreadSlots;
    const uint64_t scaled = 2 * (static_cast<uint64_t> (slot) + 1) * inlineSteps;
    return scaled <= m ? 0 : static_cast<uint32_t> ((scaled - m + 2 * m - 1) / (2 * m));
}

// Steps of a block job: each channel's forward transform, then for each channel one per set in
// the mask (that set's products and inverse transform), each about one transform's cost.
uint32_t ConvolutionEngineFftStage::stepsPerChannel (uint8_t mask) noexcept
{
    return 1u + (mask & 1u) + ((mask >> 1) & 1u);
}

void ConvolutionEngineFftStage::startInlineJob (const Job& job)
{
    // Never in practice: the last job's final share ran at the end of the internal block before.
    finishInlineJob();
    inlineJob = job;
    inlineLayout = job.mask;
    inlineSteps = channels * stepsPerChannel (job.mask);
    inlineStepsRun = 0;
}

void ConvolutionEngineFftStage::runInlineSteps (uint32_t until)
{
    // Every channel's transform first (a matrix set's outputs read both inputs' spectra), then
    // each channel's outputs.
    const uint32_t outputsPerChannel = stepsPerChannel (inlineLayout) - 1;
    for (; inlineStepsRun < std::min (until, inlineSteps); ++inlineStepsRun)
    {
        if (inlineStepsRun < channels)
        {
            transformInput (inlineJob.block, inlineStepsRun);
            continue;
        }
        const uint32_t channel = (inlineStepsRun - channels) / outputsPerChannel;
        const uint32_t step = (inlineStepsRun - channels) % outputsPerChannel + 1;
        // The step's set: the first or second of the sets the job was issued with.
        const uint32_t set = step == 1 && (inlineLayout & 1u) != 0 ? 0 : 1;
        if ((inlineJob.mask & (1u << set)) != 0)
            formOutput (inlineJob, set, channel);
    }
}

void ConvolutionEngineFftStage::beginSet (uint8_t set, WakeBatch& wakeUps)
{
    set &= 1u;
    // The recomputation reads the spectra and overlaps of every block before this one.
    finishInlineJob();
    setMask = static_cast<uint8_t> (setMask | (1u << set));

    if (kind == Kind::head)
    {
        // At a block boundary (the head's block is the internal block): the overlap the last
        // block leaves, from the newest spectra.
        const uint64_t block = blockCount;
        const float* const sum = accumulator.get();
        for (uint32_t c = 0; c < channels; ++c)
        {
            float* tail = overlap (set, c);
            if (block > 0 && sumProducts (set, c, block - 1, numPartitions[set]))
                std::memcpy (tail, sum + blockSize, blockSize * sizeof (float));
            else
                std::memset (tail, 0, blockSize * sizeof (float));
        }
        partialReady = static_cast<uint8_t> (partialReady & ~(1u << set));
        return;
    }

    Job job;
    job.block = blockCount;
    job.partitions = numPartitions;
    job.recompute = true;
    job.set = set;
    if (threaded)
    {
        issue (job, wakeUps);
        recomputeJob = issuedCount;
    }
    else
    {
        recompute (job);
    }
}

void ConvolutionEngineFftStage::makeAudible (bool nonRealtime, WakeBatch& wakeUps)
{
    if (! threaded || jobsCompleted.load (std::memory_order_acquire) >= recomputeJob)
        return;
    if (! nonRealtime)
        overruns.fetch_add (1, std::memory_order_relaxed);
    finishJobs (recomputeJob, wakeUps);
}

void ConvolutionEngineFftStage::issue (const Job& job, WakeBatch& wakeUps)
{
    // Never needed in practice (see jobSlots): the slot's previous job must have completed.
    if (issuedCount >= jobSlots)
        finishJobs (issuedCount - jobSlots + 1, wakeUps);

    jobs[issuedCount % jobSlots] = job;
    jobsIssued.store (++issuedCount, std::memory_order_release);
    wakeUps.add (worker->getThread());
}

// Claims job `job` (the oldest not completed) for the calling thread: false when another thread
// has claimed it. Only a job whose predecessors have all completed is ever claimed, so the jobs
// run one at a time and in order, whoever runs them.
bool ConvolutionEngineFftStage::claimJob (uint64_t job) noexcept
{
    uint64_t expected = job;
    return jobsClaimed.compare_exchange_strong (expected, job + 1, std::memory_order_acq_rel);
}

void ConvolutionEngineFftStage::runJob (uint64_t number)
{
    const Job job = jobs[number % jobSlots];
    if (job.recompute)
        recompute (job);
    else
        convolveBlock (job, number);
    // Sequentially consistent with the waiter's count and completion check (waitForCompletion),
    // so that either the waiter sees the completion or this sees the waiter.
    jobsCompleted.store (number + 1, std::memory_order_seq_cst);
    if (completionWaiters.load (std::memory_order_seq_cst) != 0)
    {
        completionSignal.fetch_add (1, std::memory_order_seq_cst);
        futex::wakeAll (completionSignal);
    }
}

// Until job `job` has completed, which another thread runs.
void ConvolutionEngineFftStage::waitForCompletion (uint64_t job)
{
    completionWaiters.fetch_add (1, std::memory_order_seq_cst);
    for (;;)
    {
        const uint32_t signal = completionSignal.load (std::memory_order_seq_cst);
        if (jobsCompleted.load (std::memory_order_seq_cst) > job)
            break;
        futex::wait (completionSignal, signal);
    }
    completionWaiters.fetch_sub (1, std::memory_order_seq_cst);
}

// Until `count` jobs have completed: runs the oldest pending job itself when no worker has
// started it, or waits for the one job that a worker is running. A worker that found its next job
// claimed here has gone back to sleep: if jobs are left, it is woken for them.
void ConvolutionEngineFftStage::finishJobs (uint64_t count, WakeBatch& wakeUps)
{
    bool ranAJob = false;
    for (uint64_t done = jobsCompleted.load (std::memory_order_acquire); done < count;
         done = jobsCompleted.load (std::memory_order_acquire))
    {
        if (claimJob (done))
        {
            runJob (done);
            ranAJob = true;
        }
        else
        {
            waitForCompletion (done);
        }
    }
    if (ranAJob && jobsCompleted.load (std::memory_order_acquire) < jobsIssued.load (std::memory_order_relaxed))
        wakeUps.add (worker->getThread());
}

// Worker: runs every published job in order. Wake-ups may merge, so one wake-up can stand for
// several jobs. A job the audio thread has claimed ends the run: the jobs after it wait for the
// next wake-up, or for the audio thread when it needs them first.
void ConvolutionEngineFftStage::runPendingWork()
{
    for (;;)
    {
        const uint64_t done = jobsCompleted.load (std::memory_order_acquire);

        if (done >= jobsIssued.load (std::memory_order_acquire) || ! claimJob (done))
            return;

        runJob (done);
    }
}

// Block `block` for every channel: its input enters the spectrum ring, and for each set in the
// mask the products make the output played two blocks later and the set's next overlap.
void ConvolutionEngineFftStage::convolveBlock (const Job& job, uint64_t jobNumber)
{
    // Every input's spectrum first: a matrix set's outputs read both.
    for (uint32_t c = 0; c < channels; ++c)
        transformInput (job.block, c);
    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
            if ((job.mask & (1u << set)) != 0)
                formOutput (job, set, c);

        if (jobHook != nullptr)
            jobHook (jobHookContext, jobNumber, c);
    }
}

void ConvolutionEngineFftStage::transformInput (uint64_t block, uint32_t channel)
{
    float* const workArea = work.get();
    std::memcpy (workArea, inputBlock (block, channel), blockSize * sizeof (float));
    std::memset (workArea + blockSize, 0, blockSize * sizeof (float));
    plan.forward (workArea, spectrum (channel, block));
}

// Set `set`'s output of the job's block and its next overlap. A null set (or one that does not
// reach the stage) plays the previous overlap only.
void ConvolutionEngineFftStage::formOutput (const Job& job, uint32_t set, uint32_t c)
{
    const float* const sum = accumulator.get();
    float* __restrict out = outputBlock (set, job.block, c);
    float* __restrict tail = overlap (set, c);
    if (sumProducts (set, c, job.block, job.partitions[set]))
    {
        for (uint32_t i = 0; i < blockSize; ++i)
            out[i] = sum[i] + tail[i];
        std::memcpy (tail, sum + blockSize, blockSize * sizeof (float));
    }
    else
    {
        std::memcpy (out, tail, blockSize * sizeof (float));
        std::memset (tail, 0, blockSize * sizeof (float));
    }
}

// A set newly in the mask, during block m (every block job before m completed): its overlap from
// block m - 3 and the outputs of blocks m - 2 and m - 1 (played in blocks m and m + 1), from the
// ring's spectra, as if the set had been there all along.
void ConvolutionEngineFftStage::recompute (const Job& job)
{
    constexpr uint64_t reach = 3;  // the overlap's block and the two blocks still to be played
    const uint64_t first = job.block >= reach ? job.block - reach : 0;
    const float* const sum = accumulator.get();

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* __restrict tail = overlap (job.set, c);
        std::memset (tail, 0, blockSize * sizeof (float));

        for (uint64_t block = first; block < job.block; ++block)
        {
            const bool played = block + 2 >= job.block;
            float* __restrict out = outputBlock (job.set, block, c);
            if (sumProducts (job.set, c, block, job.partitions[job.set]))
            {
                if (played)
                    for (uint32_t i = 0; i < blockSize; ++i)
                        out[i] = sum[i] + tail[i];
                std::memcpy (tail, sum + blockSize, blockSize * sizeof (float));
            }
            else if (played)
            {
                std::memcpy (out, tail, blockSize * sizeof (float));
                std::memset (tail, 0, blockSize * sizeof (float));
            }
        }
    }
}
