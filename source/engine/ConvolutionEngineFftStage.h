#pragma once

#include "engine/DspThread.h"
#include "engine/FftPlan.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

// Uniformly partitioned overlap-add convolution of one piece of the IR, for one or two channels.
// Each stage block of BlockSize (N) input samples is transformed once (FFT size 2N) into a ring of
// input spectra; a block's output is the inverse transform of the sum over partitions of partition
// spectrum times the input spectrum of matching age. IR partition spectra are not stored but
// recomputed from the owner's time-domain IR in every block job, so switching IR sets costs
// nothing and two sets of spectra (about 120 MB for the last stage) need no storage.
//
// Two kinds:
// - ordinary (ReplacesDirectStage false): covers IR samples [2N, 2N + N * P), has two buffer sets
//   and plays the convolution of stage block n during block n + 2. With host blocks shorter than
//   N it runs its block jobs on its own worker thread, one stage block of real time per job;
//   with host block N it runs them inline, each call processing the previous call's block.
// - replacing (ReplacesDirectStage true): covers IR samples [0, 2N), one buffer set, active only
//   for host block N, and outputs every block's convolution in the same call (no latency).
//
// Hand-over with the worker (ordinary kind, threaded): the audio thread publishes each completed
// block as job number k (buffer set k % 2) with a release store and a wake-up; the worker runs
// every published job in order and publishes its completion with a release store. When a set is
// due to be played and refilled, the audio thread checks (acquire) that the job that used it has
// finished. If it has not (an overrun), that stage block contributes silence and its input is
// dropped, so the late job's input is never overwritten and no half-written block is played; the
// dropped block enters the spectrum ring as silence so that the ring stays aligned in time. In
// non-realtime mode the audio thread waits for the job instead, which makes renders exact.
//
// Threads: init, process, exit, isReadyToSwitch and the accessors run on the engine owner's thread
// (the audio thread, or its release thread for exit); selectIrSet there too. prepare, release and
// convolveBlock run on the worker when threaded, inline otherwise.
// Ownership: the audio thread owns writePos, fillBuffer, blockLive, issuedCount, and writes
// jobsIssued, liveJob, overruns and inputBlocks[fillBuffer] while the set is claimed; it reads
// outputBlocks[fillBuffer]. The jobs own spectra, spectrumPos, irBlock, irSpectrum, accumulator,
// blockResult, overlap, fftScratch and the plans, and write outputBlocks of their set and
// jobsCompleted. Everything else is written only by init, while no job can run.
template <uint32_t BlockSize, uint32_t NumPartitions, bool ReplacesDirectStage>
class ConvolutionEngineFftStage
{
    static_assert (BlockSize >= 64 && (BlockSize & (BlockSize - 1)) == 0, "FFT sizes are powers of two from 128");
    static_assert (NumPartitions >= 1, "a stage holds at least one partition");

public:
    static constexpr uint32_t blockSize = BlockSize;
    static constexpr uint32_t partitionCapacity = NumPartitions;
    static constexpr bool replacesDirectStage = ReplacesDirectStage;
    static constexpr uint32_t fftSize = 2 * BlockSize;
    static constexpr uint32_t numBufferSets = ReplacesDirectStage ? 1 : 2;
    static constexpr int stopTimeOutMs = 1000;

    ConvolutionEngineFftStage()
        : thread ("ConvolutionFftStage_" + juce::String (BlockSize),
                  [this] { DspThread::setCurrentThreadNiceLevel (workerNiceLevel()); prepare(); },
                  [this] { release(); },
                  [this] { runPendingJobs(); })
    {
    }

    ~ConvolutionEngineFftStage() { exit(); }

    // Rate-monotonic order among the workers: the shorter a stage's block, the sooner its job is
    // due, so the higher its priority (nice -18 for 64 samples up to -10 for 16384). Without it
    // a short job would queue behind a long one for a whole scheduler slice.
    static constexpr int workerNiceLevel()
    {
        int level = -10;
        for (uint32_t n = BlockSize; n < 16384; n *= 2)
            --level;
        return level;
    }

    ConvolutionEngineFftStage (const ConvolutionEngineFftStage&) = delete;
    ConvolutionEngineFftStage& operator= (const ConvolutionEngineFftStage&) = delete;

    // Configures the stage for host block hostBlock and starts its worker if it needs one.
    // partitions is clamped to the capacity; the engine never passes more.
    void init (uint32_t hostBlock, uint8_t channels, const float* const irSet0[2], const float* const irSet1[2],
               uint32_t partitions)
    {
        numChannels.exchange (channels);
        hostBlockSize = hostBlock;

        threaded = ! ReplacesDirectStage && hostBlock < BlockSize;
        bypassed = ReplacesDirectStage ? hostBlock != BlockSize : hostBlock > BlockSize;
        period = BlockSize;

        writePos = 0;
        fillBuffer = 0;
        blockLive = true;
        issuedCount = 0;
        jobsIssued.store (0, std::memory_order_relaxed);
        jobsCompleted.store (0, std::memory_order_relaxed);
        for (auto& job : liveJob)
            job.store (noJob, std::memory_order_relaxed);
        jobDone.reset();

        for (auto& set : outputBlocks)
            for (auto& channel : set)
                std::fill (std::begin (channel), std::end (channel), 0.0f);

        // Whole input blocks, not just their zero halves: an inline ordinary stage's first job
        // processes the block before the first call, which must be silence rather than input
        // left over from an earlier configuration.
        for (auto& set : inputBlocks)
            for (auto& channel : set)
                std::fill (std::begin (channel), std::end (channel), 0.0f);

        numPartitions = std::min (partitions, NumPartitions);

        const float* const* irSets[2] { irSet0, irSet1 };
        const uint32_t pieceStart = ReplacesDirectStage ? 0 : 2 * BlockSize;

        for (uint32_t set = 0; set < 2; ++set)
            for (uint32_t channel = 0; channel < 2; ++channel)
                for (uint32_t k = 0; k < NumPartitions; ++k)
                {
                    const float* start = channel < channels ? irSets[set][channel] : nullptr;
                    irPartitions[set][channel][k] = (start != nullptr && k < numPartitions)
                                                        ? start + pieceStart + k * BlockSize
                                                        : nullptr;
                }

        if (threaded && thread.startThread (juce::Thread::Priority::highest))
            return;

        // Without a worker (inline by design, or no thread could be started) the jobs run inline:
        // for host blocks shorter than N the job of each completed block then processes the
        // previous block, whose output is due one stage block later, so the timing still holds.
        threaded = false;
        prepare();
    }

    // One host block: collects input, plays finished output (adding into output) and starts a
    // block job when a stage block is complete.
    void process (const float* const* input, float* const* output, bool nonRealtime)
    {
        const uint32_t numSamples = hostBlockSize;
        const uint32_t channels = numChannels.load (std::memory_order_relaxed);

        if constexpr (ReplacesDirectStage)
        {
            const uint32_t pos = writePos;

            for (uint32_t c = 0; c < channels; ++c)
                std::memcpy (inputBlocks[0][c] + pos, input[c], numSamples * sizeof (float));

            if (pos + numSamples == period)
                convolveBlock (0, true);

            for (uint32_t c = 0; c < channels; ++c)
                addInto (output[c], outputBlocks[0][c] + pos, numSamples);

            writePos = pos + numSamples >= BlockSize ? 0 : pos + numSamples;
        }
        else
        {
            const uint8_t f = fillBuffer;

            if (threaded && writePos == 0)
                blockLive = claimBufferSet (nonRealtime);

            if (blockLive)
            {
                for (uint32_t c = 0; c < channels; ++c)
                {
                    std::memcpy (inputBlocks[f][c] + writePos, input[c], numSamples * sizeof (float));
                    addInto (output[c], outputBlocks[f][c] + writePos, numSamples);
                }
            }

            writePos += numSamples;

            if (writePos == period)
            {
                if (threaded)
                    issueJob (f);
                else
                    convolveBlock (static_cast<uint8_t> (1 - f), true);
            }

            if (writePos > BlockSize - 1)
            {
                writePos = 0;
                fillBuffer = static_cast<uint8_t> (1 - f);
            }
        }
    }

    // True when the next process call completes a stage block and no job of this stage is still
    // running, so that every job from then on reads the IR set selected now. In non-realtime mode
    // it waits for a running job instead of answering false, so that renders do not depend on
    // timing.
    bool isReadyToSwitch (bool nonRealtime)
    {
        if (writePos != period - hostBlockSize)
            return false;

        if (! threaded || jobsCompleted.load (std::memory_order_acquire) == issuedCount)
            return true;

        if (! nonRealtime)
            return false;

        waitForJobs (issuedCount);
        return true;
    }

    void selectIrSet (uint8_t set) { selectedIrSet.exchange (set); }

    // Asks the worker to stop without waiting; exit then waits. Lets the engine stop all its
    // workers at once.
    void requestStop()
    {
        if (threaded)
            thread.signalStop();
    }

    // Stops the worker (which releases the plans as its last action) or releases them inline.
    void exit()
    {
        if (threaded)
            thread.stopThread (stopTimeOutMs);
        else
            release();
    }

    bool isBypassed() const noexcept { return bypassed; }
    bool isThreaded() const noexcept { return threaded; }
    uint32_t getNumPartitions() const noexcept { return numPartitions; }
    const DspThread& getThread() const noexcept { return thread; }
    uint32_t getOverrunCount() const noexcept { return overruns.load (std::memory_order_relaxed); }

private:
    struct alignas (64) Spectrum
    {
        float values[2 * BlockSize + 2];
    };

    static void addInto (float* __restrict destination, const float* __restrict source, uint32_t numSamples)
    {
        for (uint32_t i = 0; i < numSamples; ++i)
            destination[i] += source[i];
    }

    // Audio thread, at the start of a stage block of a threaded stage: the set about to be played
    // and refilled was last used by the job issued two stage blocks ago.
    bool claimBufferSet (bool nonRealtime)
    {
        const uint64_t due = issuedCount > 0 ? issuedCount - 1 : 0;

        if (jobsCompleted.load (std::memory_order_acquire) >= due)
            return true;

        if (nonRealtime)
        {
            waitForJobs (due);
            return true;
        }

        overruns.fetch_add (1, std::memory_order_relaxed);
        return false;
    }

    void issueJob (uint8_t set)
    {
        // A dropped block leaves liveJob[set] naming an older job, so the job sees silence; a job
        // that has not even started yet keeps its own mark, since the set is not refilled (and
        // marked again) before that job has completed.
        if (blockLive)
            liveJob[set].store (issuedCount, std::memory_order_relaxed);

        jobsIssued.store (++issuedCount, std::memory_order_release);
        thread.notify();
    }

    // Non-realtime mode only: blocks the audio thread until `count` jobs have completed.
    void waitForJobs (uint64_t count)
    {
        while (jobsCompleted.load (std::memory_order_acquire) < count)
            jobDone.wait (-1);
    }

    // Worker: runs every published job in order. Wake-ups may merge, so one wake-up can stand for
    // several jobs.
    void runPendingJobs()
    {
        for (;;)
        {
            const uint64_t done = jobsCompleted.load (std::memory_order_relaxed);

            if (done >= jobsIssued.load (std::memory_order_acquire) || thread.threadShouldExit())
                return;

            const auto set = static_cast<uint8_t> (done & 1);
            convolveBlock (set, liveJob[set].load (std::memory_order_relaxed) == done);

            jobsCompleted.store (done + 1, std::memory_order_release);
            jobDone.signal();
        }
    }

    void prepare()
    {
        spectrumPos = 0;
        std::fill (irBlock + BlockSize, irBlock + 2 * BlockSize, 0.0f);

        for (auto& channel : spectra)
            for (uint32_t k = 0; k < numPartitions; ++k)
                std::fill (std::begin (channel[k].values), std::end (channel[k].values), 0.0f);

        for (auto& channel : overlap)
            std::fill (std::begin (channel), std::end (channel), 0.0f);

        forwardFft.create (static_cast<int32_t> (fftSize), fftScratch);
        inverseFft.create (static_cast<int32_t> (fftSize), fftScratch);
    }

    void release()
    {
        forwardFft.destroy();
        inverseFft.destroy();
    }

    // One stage block for every channel: the input block of `set` (silence when its input was
    // dropped) enters the spectrum ring, and the block's output goes to outputBlocks[set].
    void convolveBlock (uint8_t set, bool inputIsLive)
    {
        const uint32_t partitions = numPartitions;
        const uint32_t channels = numChannels.load (std::memory_order_relaxed);

        if (partitions == 0)
        {
            for (uint32_t c = 0; c < channels; ++c)
                std::fill (std::begin (outputBlocks[set][c]), std::end (outputBlocks[set][c]), 0.0f);
            return;
        }

        const uint32_t newest = spectrumPos;
        const auto scale = static_cast<float> (1.0 / static_cast<double> (inverseFft.size));

        for (uint32_t c = 0; c < channels; ++c)
        {
            float* inputSpectrum = spectra[c][newest].values;

            if (inputIsLive)
                forwardFft.forward (inputBlocks[set][c], inputSpectrum);
            else
                std::fill (inputSpectrum, inputSpectrum + fftSize, 0.0f);

            std::fill (std::begin (accumulator), std::end (accumulator), 0.0f);

            for (uint32_t k = 0; k < partitions; ++k)
            {
                const uint32_t age = newest >= k ? newest - k : newest + partitions - k;
                const uint32_t irSet = selectedIrSet.load (std::memory_order_acquire) & 1u;

                std::memcpy (irBlock, irPartitions[irSet][c][k], BlockSize * sizeof (float));
                forwardFft.forward (irBlock, irSpectrum);
                inverseFft.multiplyAccumulate (irSpectrum, spectra[c][age].values, accumulator, scale);
            }

            inverseFft.backward (accumulator, blockResult);

            float* __restrict out = outputBlocks[set][c];
            float* __restrict tail = overlap[c];

            for (uint32_t i = 0; i < BlockSize; ++i)
                out[i] = blockResult[i] + tail[i];

            std::memcpy (tail, blockResult + BlockSize, BlockSize * sizeof (float));
        }

        spectrumPos = newest + 1 >= partitions ? 0 : newest + 1;
    }

    std::atomic<uint8_t> numChannels { 2 };
    uint32_t numPartitions = NumPartitions;
    uint32_t hostBlockSize = 0;
    bool bypassed = false;
    uint32_t period = 0;
    bool threaded = false;
    const float* irPartitions[2][2][NumPartitions] {};
    std::atomic<uint8_t> selectedIrSet { 0 };

    alignas (64) float inputBlocks[numBufferSets][2][2 * BlockSize] {};
    alignas (64) float outputBlocks[numBufferSets][2][BlockSize] {};
    uint32_t writePos = 0;
    uint8_t fillBuffer = 0;

    // Job hand-over and completion (threaded only): job k reads and writes buffer set k % 2.
    bool blockLive = true;
    uint64_t issuedCount = 0;
    std::atomic<uint64_t> jobsIssued { 0 };
    std::atomic<uint64_t> jobsCompleted { 0 };
    static constexpr uint64_t noJob = ~uint64_t { 0 };
    std::atomic<uint64_t> liveJob[2] {};  // per set: the last job whose input block was collected whole
    std::atomic<uint32_t> overruns { 0 };
    juce::WaitableEvent jobDone;

    Spectrum spectra[2][NumPartitions] {};
    uint32_t spectrumPos = 0;
    alignas (64) float irBlock[2 * BlockSize] {};
    alignas (64) float irSpectrum[2 * BlockSize + 2] {};
    alignas (64) float accumulator[2 * BlockSize + 2] {};
    alignas (64) float blockResult[2 * BlockSize] {};
    alignas (64) float overlap[2][BlockSize] {};
    alignas (64) float fftScratch[2 * BlockSize] {};
    FftPlan forwardFft;
    FftPlan inverseFft;

    DspThread thread;
};
