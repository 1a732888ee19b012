#include "engine/ConvolutionEngineFftStage.h"

#include "engine/Futex.h"

#include <algorithm>
#include <cstring>
#include <limits>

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
    : blockSize (blockSizeIn),
      kind (kindIn),
      overruns (overrunCounter),
      thread (
          "ConvolutionFftStage_" + juce::String (blockSizeIn), [] {}, [] {}, [this] { runPendingJobs(); })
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
// a stage's block, the sooner its job is due, so the higher its priority. The shortest threaded
// stage ranks 0, each doubling one lower. Without it a short job would queue behind a long one for
// a whole slice.
int ConvolutionEngineFftStage::workerRank (uint32_t n, uint32_t longestCall)
{
    int rank = 0;
    for (uint32_t shortest = shortestThreadedBlock (longestCall); shortest < n; shortest *= 2)
        ++rank;
    return rank;
}

bool ConvolutionEngineFftStage::prepare (uint32_t internalBlockSize, uint8_t numChannels, uint32_t capacity, uint32_t longestCall)
{
    release();

    internalBlock = internalBlockSize;
    channels = numChannels;
    partitionCapacity = kind == Kind::head ? 2 : capacity;
    threaded = kind == Kind::delayed && blockSize >= shortestThreadedBlock (longestCall);

    const std::size_t n = blockSize;
    const std::size_t sets = kind == Kind::head ? 1 : 2;
    bool allocated = ioBlocks.allocate (sets * channels * n) && spectra.allocate (channels * partitionCapacity * 2 * n)
                     && work.allocate (2 * n) && accumulator.allocate (2 * n);

    if (allocated && kind == Kind::head)
        allocated = partialBase.allocate (channels * n);

    // Without a worker (none could be started) the jobs run inline: each completed block then
    // processes the previous block, whose output is due one stage block later, so the timing holds.
    if (allocated && threaded)
    {
        thread.followDriver (workerRank (blockSize, longestCall));
        threaded = thread.startThread (juce::Thread::Priority::normal);
    }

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

void ConvolutionEngineFftStage::requestStop()
{
    thread.signalStop();
}

void ConvolutionEngineFftStage::release()
{
    thread.stopThread (stopTimeOutMs);
    plan.destroy();

    for (auto* buffer : { &ioBlocks, &spectra, &work, &accumulator, &fftScratch, &partialBase })
        buffer->release();

    numPartitions = 0;
    threaded = false;
}

void ConvolutionEngineFftStage::reset()
{
    if (threaded)
    {
        WakeBatch wakeUps;
        finishJobs (issuedCount, wakeUps);
    }

    for (auto* buffer : { &ioBlocks, &spectra, &work, &accumulator, &partialBase })
        buffer->clear();

    writePos = 0;
    fillBuffer = 0;
    spectrumPos = 0;
    partialBaseReady = false;
    outputMuted = false;
    productHold = 0;
    resultsSkipped = false;
    resultHold = 0;
    issuedCount = 0;

    // Issued before claimed and completed, all released: a worker that sees the new completion
    // count (acquire) also sees the new issue count, so it never runs a job from before the reset.
    jobsIssued.store (0, std::memory_order_release);
    jobsClaimed.store (0, std::memory_order_release);
    jobsCompleted.store (0, std::memory_order_release);
}

void ConvolutionEngineFftStage::setIr (const float* const set0[2], const float* const set1[2], uint32_t irLength)
{
    const bool hasIr = irLength > 0;
    setIrSet (0, hasIr ? set0 : nullptr);
    setIrSet (1, hasIr ? set1 : nullptr);

    const uint32_t start = getPieceStart();
    numPartitions = partitionsFor (irLength);
    lastPartitionLength = numPartitions > 0 ? std::min (irLength - start, numPartitions * blockSize) - (numPartitions - 1) * blockSize : 0;
}

void ConvolutionEngineFftStage::setIrSet (uint8_t set, const float* const channelPointers[2]) noexcept
{
    for (uint32_t c = 0; c < 2; ++c)
        irChannels[set & 1u][c] = channelPointers != nullptr && c < channels ? channelPointers[c] : nullptr;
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
    for (const auto* buffer : { &ioBlocks, &spectra, &work, &accumulator, &fftScratch, &partialBase })
        bytes += buffer->getBytes();
    return bytes;
}

float* ConvolutionEngineFftStage::ioBlock (uint32_t set, uint32_t channel) const noexcept
{
    return ioBlocks.get() + (static_cast<std::size_t> (set) * channels + channel) * blockSize;
}

float* ConvolutionEngineFftStage::spectrum (uint32_t channel, uint32_t slot) const noexcept
{
    return spectra.get() + (static_cast<std::size_t> (channel) * partitionCapacity + slot) * 2 * blockSize;
}

const float* ConvolutionEngineFftStage::irSpectra (uint32_t set, uint32_t channel) const noexcept
{
    if (outputMuted || productHold > 0)
        return nullptr;  // as a null set (never for a threaded stage: both stay clear there)
    const float* channelStart = irChannels[set][channel];
    return channelStart != nullptr ? channelStart + spectraStart : nullptr;
}

void ConvolutionEngineFftStage::process (const float* const* input, float* const* output, uint32_t numSamples, bool nonRealtime,
                                         WakeBatch& wakeUps)
{
    // Counted before the chunk's work: a block completed at the chunk's end is the one a product
    // hold is measured to, and a chunk that reaches a result hold's end may play results early.
    // Written only while set: a threaded stage's worker reads productHold (always 0 there).
    if (productHold > 0)
        productHold -= std::min (productHold, numSamples);
    if (resultHold > 0)
        resultHold -= std::min (resultHold, numSamples);

    if (kind == Kind::head)
        processHead (input, output, numSamples);
    else
        processDelayed (input, output, numSamples, nonRealtime, wakeUps);
}

void ConvolutionEngineFftStage::processHead (const float* const* input, float* const* output, uint32_t numSamples)
{
    const uint32_t pos = writePos;

    for (uint32_t c = 0; c < channels; ++c)
        std::memcpy (ioBlock (0, c) + pos, input[c], numSamples * sizeof (float));

    if (pos + numSamples < blockSize)
    {
        convolvePartial (output, pos, numSamples);
        writePos = pos + numSamples;
        return;
    }

    convolveBlock (0, 0);
    for (uint32_t c = 0; c < channels; ++c)
        addInto (output[c], ioBlock (0, c) + pos, numSamples);

    writePos = 0;
    partialBaseReady = false;
}

// The part of the current block's output that older blocks contribute: the previous block's
// spectrum times the second partition, plus the overlap that the last completed block left.
// Computed once per block, when the first partial chunk asks for it.
void ConvolutionEngineFftStage::preparePartialBase()
{
    const uint32_t set = selectedIrSet.load (std::memory_order_acquire) & 1u;
    const uint32_t previous = spectrumPos == 0 ? numPartitions - 1 : spectrumPos - 1;
    float* const sum = accumulator.get();

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* base = partialBase.get() + static_cast<std::size_t> (c) * blockSize;
        const float* tail = spectrum (c, spectrumPos);  // the overlap, kept in the oldest slot
        const float* ir = irSpectra (set, c);

        if (numPartitions > 1 && ir != nullptr)
        {
            std::memset (sum, 0, 2 * blockSize * sizeof (float));
            plan.multiplyAccumulate (ir + 2 * blockSize, spectrum (c, previous), sum, cachedSpectrumScaling);
            plan.backward (sum, sum);

            for (uint32_t i = 0; i < blockSize; ++i)
                base[i] = sum[i] + tail[i];
        }
        else
        {
            std::memcpy (base, tail, blockSize * sizeof (float));
        }
    }

    partialBaseReady = true;
}

// Output [position, position + numSamples) of a block that is not complete yet: the block's
// samples so far convolved with the first partition, plus the older blocks' part. Samples not yet
// received count as zero, which leaves every output up to the newest sample exact. Short chunks
// take the time-domain sum with the set's time-domain head (numSamples x known products), longer
// ones the zero-padded FFT times the cached first partition's spectrum.
void ConvolutionEngineFftStage::convolvePartial (float* const* output, uint32_t position, uint32_t numSamples)
{
    if (! partialBaseReady)
        preparePartialBase();

    const uint32_t set = selectedIrSet.load (std::memory_order_acquire) & 1u;
    if (irSpectra (set, 0) == nullptr)
    {
        // A null set (or a muted stage): only the overlap that older blocks left is heard.
        for (uint32_t c = 0; c < channels; ++c)
            addInto (output[c], partialBase.get() + static_cast<std::size_t> (c) * blockSize + position, numSamples);
        return;
    }

    const uint32_t known = position + numSamples;
    const bool direct = static_cast<uint64_t> (numSamples) * known <= directPartialProductsPerBlockSample * blockSize;

    if (direct)
    {
        const uint32_t taps = numPartitions == 1 ? lastPartitionLength : blockSize;

        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x = ioBlock (0, c);
            const float* h = irChannels[set][c];  // the time-domain head, from sample 0
            const float* base = partialBase.get() + static_cast<std::size_t> (c) * blockSize;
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
        std::memcpy (workArea, ioBlock (0, c), known * sizeof (float));
        std::memset (workArea + known, 0, (2 * blockSize - known) * sizeof (float));
        plan.forward (workArea, workArea);

        std::memset (sum, 0, 2 * blockSize * sizeof (float));
        plan.multiplyAccumulate (irSpectra (set, c), workArea, sum, cachedSpectrumScaling);
        plan.backward (sum, sum);

        const float* base = partialBase.get() + static_cast<std::size_t> (c) * blockSize;
        float* out = output[c];
        for (uint32_t i = 0; i < numSamples; ++i)
            out[i] += sum[position + i] + base[position + i];
    }
}

void ConvolutionEngineFftStage::processDelayed (const float* const* input, float* const* output, uint32_t numSamples, bool nonRealtime,
                                                WakeBatch& wakeUps)
{
    const uint8_t f = fillBuffer;

    // The set about to be played and refilled was last used by the job issued two stage blocks
    // ago: its result is due now.
    if (threaded && writePos == 0 && issuedCount > 0 && jobsCompleted.load (std::memory_order_acquire) < issuedCount - 1)
    {
        if (! nonRealtime)
            overruns.fetch_add (1, std::memory_order_relaxed);
        finishJobs (issuedCount - 1, wakeUps);
    }

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* block = ioBlock (f, c) + writePos;
        if (! resultsSkipped && resultHold == 0)
            addInto (output[c], block, numSamples);
        std::memcpy (block, input[c], numSamples * sizeof (float));
    }

    writePos += numSamples;

    if (writePos < blockSize)
        return;

    if (threaded)
        issueJob (wakeUps);
    else
        convolveBlock (static_cast<uint8_t> (1 - f), 0);

    writePos = 0;
    fillBuffer = static_cast<uint8_t> (1 - f);
}

void ConvolutionEngineFftStage::issueJob (WakeBatch& wakeUps)
{
    jobsIssued.store (++issuedCount, std::memory_order_release);
    wakeUps.add (thread);
}

// Claims job `job` (the oldest not completed) for the calling thread: false when another thread
// has claimed it. Only a job whose predecessors have all completed is ever claimed, so the jobs
// run one at a time and in order, whoever runs them.
bool ConvolutionEngineFftStage::claimJob (uint64_t job) noexcept
{
    uint64_t expected = job;
    return jobsClaimed.compare_exchange_strong (expected, job + 1, std::memory_order_acq_rel);
}

void ConvolutionEngineFftStage::runJob (uint64_t job)
{
    convolveBlock (static_cast<uint8_t> (job & 1), job);
    // Sequentially consistent with the waiter's count and completion check (waitForCompletion),
    // so that either the waiter sees the completion or this sees the waiter.
    jobsCompleted.store (job + 1, std::memory_order_seq_cst);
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
        wakeUps.add (thread);
}

// Worker: runs every published job in order. Wake-ups may merge, so one wake-up can stand for
// several jobs. A job the audio thread has claimed ends the run: the jobs after it wait for the
// next wake-up, or for the audio thread when it needs them first.
void ConvolutionEngineFftStage::runPendingJobs()
{
    for (;;)
    {
        const uint64_t done = jobsCompleted.load (std::memory_order_acquire);

        if (done >= jobsIssued.load (std::memory_order_acquire) || thread.threadShouldExit() || ! claimJob (done))
            return;

        runJob (done);
    }
}

// One stage block for every channel: the input block of `set` enters the spectrum ring, and the
// block's output replaces it in the same buffer. A null IR set leaves the sum empty: the block
// plays the previous overlap only.
void ConvolutionEngineFftStage::convolveBlock (uint8_t set, uint64_t job)
{
    const uint32_t partitions = numPartitions;
    if (partitions == 0)
        return;

    const uint32_t newest = spectrumPos;
    const uint32_t irSet = selectedIrSet.load (std::memory_order_acquire) & 1u;
    const std::size_t spectrumLength = 2 * static_cast<std::size_t> (blockSize);
    float* const workArea = work.get();
    float* const sum = accumulator.get();

    const uint32_t next = newest + 1 >= partitions ? 0 : newest + 1;
    // A muted inline stage leaves its input untransformed: the slot keeps an old spectrum, which
    // only products after unmuting would read, within the unmute lead.
    const bool transform = ! outputMuted;

    for (uint32_t c = 0; c < channels; ++c)
    {
        float* __restrict block = ioBlock (set, c);
        float* inputSpectrum = spectrum (c, newest);

        if (transform)
        {
            std::memcpy (workArea, block, blockSize * sizeof (float));
            std::memset (workArea + blockSize, 0, blockSize * sizeof (float));
        }

        // The previous block's overlap waits in the slot this block's spectrum replaces.
        std::memcpy (block, inputSpectrum, blockSize * sizeof (float));

        if (transform)
            plan.forward (workArea, inputSpectrum);

        std::memset (sum, 0, spectrumLength * sizeof (float));

        if (const float* ir = irSpectra (irSet, c))
        {
            for (uint32_t k = 0; k < partitions; ++k)
            {
                const uint32_t age = newest >= k ? newest - k : newest + partitions - k;
                plan.multiplyAccumulate (ir + k * spectrumLength, spectrum (c, age), sum, cachedSpectrumScaling);
            }
            plan.backward (sum, sum);
        }

        for (uint32_t i = 0; i < blockSize; ++i)
            block[i] = sum[i] + block[i];

        // This block's overlap goes to the slot the next block's spectrum replaces: no partition
        // reads that (oldest) spectrum any more.
        std::memcpy (spectrum (c, next), sum + blockSize, blockSize * sizeof (float));

        if (jobHook != nullptr)
            jobHook (jobHookContext, job, c);
    }

    spectrumPos = next;
}
