#pragma once

#include "engine/ConvolutionEngineDirectStage.h"
#include "engine/ConvolutionEngineFftStage.h"

#include <atomic>
#include <cstdint>
#include <tuple>

// Zero-latency, non-uniformly partitioned convolution of one or two channels with a stereo IR of
// up to 3,850,240 samples, one host block (B samples) per process call:
// - the IR head [0, 2 * max(B, 64)) by the direct stage for B <= 128, or [0, 2B) by the replacing
//   FFT stage of block B for B >= 256;
// - [2N, 4N) by the ordinary stage of block N, for N = 64 ... 8192 and N >= B;
// - [32768, roundedLength) by the last stage, in partitions of 16384 samples (at most 233).
// Stages with N > B run their FFT work on their own worker thread ("ConvolutionFftStage_<N>"),
// stages with N = B inline. All storage is fixed-size and inside the object (about 65 MB), so
// create it on the heap; init allocates only the FFT plans and starts the workers, process
// allocates nothing, takes no lock and never waits (except in non-realtime mode).
//
// The IR sets are two arrays of two channel pointers owned by the caller: the engine only reads
// them, from the audio thread and the workers. The caller may rewrite the set that is not selected;
// it switches sets with selectIrSet only when isReadyToSwitchIrSet is true, which guarantees that
// no job is still reading the previously selected set and that every stage's next job reads the
// new one.
//
// Threads: init, process, isReadyToSwitchIrSet, selectIrSet and setNonRealtime on the owner's
// audio thread; exit there or on the owner's release thread; never two of them at once.
// getOverrunCount from any thread.
class ConvolutionEngine
{
public:
    static constexpr uint32_t tailPartitionSize = 16384;
    static constexpr uint32_t maxTailPartitions = 233;
    static constexpr uint32_t maxBlockSize = 16384;
    static constexpr uint32_t maxIrLength = 2 * tailPartitionSize + maxTailPartitions * tailPartitionSize;

    using FftStages = std::tuple<ConvolutionEngineFftStage<64, 2, false>,
                                 ConvolutionEngineFftStage<128, 2, false>,
                                 ConvolutionEngineFftStage<256, 2, false>,
                                 ConvolutionEngineFftStage<512, 2, false>,
                                 ConvolutionEngineFftStage<1024, 2, false>,
                                 ConvolutionEngineFftStage<2048, 2, false>,
                                 ConvolutionEngineFftStage<4096, 2, false>,
                                 ConvolutionEngineFftStage<8192, 2, false>,
                                 ConvolutionEngineFftStage<16384, maxTailPartitions, false>>;

    using ReplacingStages = std::tuple<ConvolutionEngineFftStage<256, 2, true>,
                                       ConvolutionEngineFftStage<512, 2, true>,
                                       ConvolutionEngineFftStage<1024, 2, true>,
                                       ConvolutionEngineFftStage<2048, 2, true>,
                                       ConvolutionEngineFftStage<4096, 2, true>,
                                       ConvolutionEngineFftStage<8192, 2, true>,
                                       ConvolutionEngineFftStage<16384, 2, true>>;

    ConvolutionEngine();
    ~ConvolutionEngine();  // stops the workers if exit has not
    ConvolutionEngine (const ConvolutionEngine&) = delete;
    ConvolutionEngine& operator= (const ConvolutionEngine&) = delete;

    // blockSize: B, a power of two up to 16384. numChannels: 1 or 2. irSet0/irSet1: channel
    // pointers (left, right) of the two IR sets; with one channel only the left ones are used.
    // irLength: meaningful samples per channel; irCapacity: samples readable from each buffer,
    // which must cover irLength rounded up to whole 16384-sample partitions. sampleRate is unused.
    // Declines (leaving the engine unconfigured, so process outputs silence) when B or the channel
    // count is unsupported, a needed pointer is null, or the rounded length is below 32768, above
    // the capacity or needs more than 233 tail partitions. Called while configured, it exits first.
    void init (double sampleRate, uint32_t blockSize, uint8_t numChannels, const float* const irSet0[2],
               const float* const irSet1[2], uint32_t irLength, uint32_t irCapacity);

    // input: numChannels channels of B samples; output: numChannels channels of B samples,
    // overwritten with the wet signal. Input and output must not overlap. When not configured
    // (before a successful init, or after exit) the output is silence and no stage is touched.
    void process (const float* const* input, float* const* output);

    // Stops the workers and releases the FFT plans; safe when already exited or never initialised.
    void exit();

    // True when the next process call completes a block of every active FFT stage and no block job
    // is still running. In non-realtime mode it waits for running jobs rather than answer false.
    bool isReadyToSwitchIrSet();

    // From the next process call on, every stage reads IR set `set` (0 or 1).
    void selectIrSet (uint8_t set);

    // Non-realtime mode: the audio thread waits for every block job whose result is due, so the
    // output is exact and identical from run to run. Realtime mode (the default) never waits: a job
    // that is late makes its stage contribute silence for one stage block, counted as an overrun.
    void setNonRealtime (bool shouldBeNonRealtime);

    // Overruns since construction, all stages together.
    uint64_t getOverrunCount() const;

    bool isConfigured() const noexcept { return configured.load (std::memory_order_relaxed); }
    uint32_t getBlockSize() const noexcept { return blockSize; }

    // Inspection (tests, benchmarks): calls fn with every stage, replacing stages first.
    template <typename Fn>
    void forEachStage (Fn&& fn) const
    {
        std::apply ([&fn] (const auto&... stage) { (fn (stage), ...); }, replacingStages);
        std::apply ([&fn] (const auto&... stage) { (fn (stage), ...); }, fftStages);
    }

private:
    template <typename Fn>
    void forEachReplacingStage (Fn&& fn)
    {
        std::apply ([&fn] (auto&... stage) { (fn (stage), ...); }, replacingStages);
    }

    template <typename Fn>
    void forEachFftStage (Fn&& fn)
    {
        std::apply ([&fn] (auto&... stage) { (fn (stage), ...); }, fftStages);
    }

    void clearOutput (float* const* output) const;

    uint32_t blockSize = 0;
    uint8_t numChannels = 2;
    ConvolutionEngineDirectStage directStage;
    FftStages fftStages;
    ReplacingStages replacingStages;

    std::atomic<bool> configured { false };
    std::atomic<bool> nonRealtime { false };
};
