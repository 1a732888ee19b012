#pragma once

#include "engine/AlignedBuffer.h"
#include "engine/ConvolutionEngineDirectStage.h"
#include "engine/ConvolutionEngineFftStage.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

struct ConvolutionEngineTestAccess;

// Zero-latency, non-uniformly partitioned convolution of one or two channels with an IR of one
// channel per channel (diagonal), or of two channels with a 2 x 2 matrix of IRs, on an internal
// block clock of B samples (a power of two from 16 to 8192, chosen at prepare):
// - the IR head: [0, 128) by the direct stage for B <= 32; for B >= 64, [0, 4B) by the head FFT
//   stage of block B (ConvolutionEngineFftStage::headPartitions);
// - [2N, 4N) by the delayed stage of block N, for N = 64 (B <= 32) or 2B ... 8192;
// - [32768, IR length) by the last stage, in partitions of 16384 samples.
// Delayed stages with N > 256 (ConvolutionEngineFftStage::longestInlineBlock) and N at least the
// host's longest call run their FFT work on the worker of block N ("FftStage_<N>"),
// which serves the stages of that size of every engine in the process (WorkerPool), sleeps
// without a job and is woken at the end of the call that issues one (one wake-up system call per
// call at most, see WakeBatch); the others run inline on the audio thread (their job costs less
// than a wake-up, or a call could both issue a job and need its result), each job spread evenly
// over the internal blocks until its output is due. A job whose result is due before a worker has finished
// it is run by the audio thread, or waited for if a worker runs it (see ConvolutionEngineFftStage):
// real-time output equals the non-realtime render in every call pattern. process takes any number of samples and
// splits it at internal block boundaries; a chunk that ends inside an internal block is covered by
// the direct stage (sample by sample) or by the head stage's partial-block convolution, so the
// output never lags. Every stage keeps its input history, even one the IR does not reach: a
// longer IR may come in. Once the input (after the non-finite cleanup) has been exact zeros for
// longer than any stage holds (its ring, blocks and overlaps, getSilenceSpan), every stage
// buffer is zeros and stays so: the engine then skips the stages (they only count the samples
// on), outputs zeros and, at the first sample that is not zero, goes on exactly as if it had
// processed the silence. Not during an IR change.
//
// Storage: everything is allocated at prepare for IRs of up to irCapacity samples (spectrum
// rings, blocks, plans, prepareIrSet's scratch), nothing for longer IRs; the IR sets are the
// caller's. process allocates nothing, takes no lock and never waits (except in non-realtime
// mode).
//
// IR sets: two arrays of channel pointers to buffers owned by the caller, each channel
// getIrSetBufferLength (irLength) floats in the engine's own layout, which prepareIrSet makes from
// a time-domain IR in place:
//   [0, H)   the IR's first H samples, as they were (H: the direct stage's length L, or B when the
//            head stage is used): the direct stage and the head stage's partial sums read them;
//   [H, ...) the partition spectra of every FFT stage's piece in IR order (FFT size 2N, the FFT
//            library's internal order, scaled by 1/(2N)): the spectrum of the partition at IR
//            sample o (o >= C, the first FFT piece's start: 0 or L) starts at H + 2 (o - C).
// A null set (null array) is silence.
// Each set has its own channel count: the engine's (diagonal: IR channel c from input c to output
// c), or, for a two-channel engine, matrixIrChannels (IR channel 2 i + o from input i to output
// o, so output o = input 0 * IR[o] + input 1 * IR[2 + o]). A matrix set's cross paths are more
// products summed into the same output spectra (no more transforms) and more time-domain sums in
// the head; the two sets of a change may differ in kind. The engine's own storage does not
// depend on it: only the caller's set buffers do.
//
// Set changes: one input history serves both sets. requestIrSet starts a change at the next
// internal block: every stage adds the new set and recomputes from its stored input spectra what
// the new set would have left (overlaps, output blocks already computed), the threaded stages on
// their workers; from then on every stage forms both sets' products. After getChangeLeadSamples
// (time for the workers' recomputation, which the audio thread completes itself if it has to)
// the output crossfades, equal power, from the old set's convolution of the whole input to the
// new set's. Then only the new set is formed; once every job that read the old set has completed
// (offline: at once, the audio thread completing them), getSelectedIrSet reports the new set and
// the caller may rewrite the old one. Everything lands on the same samples in real time and
// offline.
//
// Threads (the owner orders the calls of different threads with release/acquire):
// - prepare, release, reset (private), setIr and the destructor: one non-audio thread at a time, while
//   nobody calls process;
// - process, requestIrSet, setNonRealtime: the audio thread (whichever thread calls, one at a
//   time);
// - prepareIrSet and setUnselectedIrSet: one non-audio thread at a time (the IR-set thread),
//   between prepare and release, beside process; prepareIrSet works in its own scratch, which
//   that thread owns, and only on buffers no stage reads;
// - the const queries: any thread.
class ConvolutionEngine
{
public:
    static constexpr uint32_t minInternalBlockSize = 16;
    static constexpr uint32_t maxInternalBlockSize = 8192;
    static constexpr uint32_t tailPartitionSize = 16384;
    // The longest IR any caller plays: a 30 s user IR at 384 kHz (11,520,000 samples), rounded up
    // to whole tail partitions (11,534,336). Storage follows the capacity asked of prepare.
    static constexpr uint32_t maxIrCapacity = 704 * tailPartitionSize;

    ConvolutionEngine();
    ~ConvolutionEngine();  // releases
    ConvolutionEngine (const ConvolutionEngine&) = delete;
    ConvolutionEngine& operator= (const ConvolutionEngine&) = delete;

    // Allocates every buffer sized for IRs of up to irCapacity samples per channel, creates the
    // FFT plans and starts the workers the internal block needs. internalBlockSize: a power of two
    // from 16 to 8192; numChannels: 1 or 2; irCapacity: 1 ... maxIrCapacity. Returns false and
    // stays unprepared on bad arguments or when memory is short. Calling it while prepared
    // releases first. Afterwards: no IR (process outputs silence), selected set 0.
    // longestCall: the longest call of process the host makes in real time (0: the internal
    // block); delayed stages whose block is shorter run on the audio thread (see
    // ConvolutionEngineFftStage::shortestThreadedBlock). Longer calls stay exact, but the audio
    // thread may then run or wait for a worker's job.
    bool prepare (uint32_t internalBlockSize, uint8_t numChannels, uint32_t irCapacity, uint32_t longestCall = 0);
    // Leaves the shared workers (waiting for a job one of them runs for this engine; a worker
    // stops with the last engine it serves) and frees buffers and plans; safe when not prepared.
    void release();

    // Resets (see reset; waiting for running jobs), then sets the two IR sets (caller-owned channel pointers:
    // left, right; with one channel only the left ones are read; a null set is silence) and the
    // meaningful length of both; a change under way is dropped. Each real set must hold the layout
    // prepareIrSet made for this length. set0Channels, set1Channels: each set's IR channels (0:
    // the engine's channel count; matrixIrChannels, 4, for a matrix set; see above).
    // Returns false and keeps no IR when not prepared, a real set lacks a needed channel or has a
    // channel count the engine does not take, irLength is 0 or it exceeds the prepared capacity.
    bool setIr (const float* const* set0, const float* const* set1, uint32_t irLength, uint8_t set0Channels = 0, uint8_t set1Channels = 0);

    // Floats each channel of an IR set holds for an IR of irLength samples (at least irLength);
    // 0 when not prepared or the length is 0 or beyond the capacity. Depends on the internal block.
    size_t getIrSetBufferLength (uint32_t irLength) const noexcept;
    // Turns the time-domain IR that the caller wrote at the start of each channel (irLength
    // samples, in buffers of getIrSetBufferLength floats aligned to 16 bytes, as the heap's are)
    // into the engine's layout, in place (setChannels channels; 0: the engine's channel count);
    // allocates nothing and touches no stage state, so it may run while process plays the other
    // set. False (the buffers untouched) when not prepared, a needed channel is null, the channel
    // count is not taken, or irLength is 0 or beyond the capacity.
    bool prepareIrSet (float* const* set, uint32_t irLength, uint8_t setChannels = 0) const noexcept;
    // Repoints the set that is not selected (null: silence), e.g. to lend buffers between
    // engines or to give it another channel count (setChannels as for setIr). Only while no
    // change is asked for or under way; false (nothing changed) then, when there is no IR, or a
    // real set lacks a needed channel or has a channel count the engine does not take.
    bool setUnselectedIrSet (const float* const* set, uint8_t setChannels = 0) noexcept;

    // Any numSamples (no upper limit); zero latency; output overwritten with the wet signal
    // (numChannels channels). Input and output must not overlap. Non-finite input samples enter
    // the convolution as 0. No IR, or released: silence (on the channels of the last prepare;
    // before the first prepare the channel count is unknown and nothing is written). The calling
    // thread becomes the workers' driver (the pool's rule reads its scheduling). The workers of the jobs the
    // call issues are woken at its end, with one system call at most; with wakeUps, the caller
    // gathers them with its own wake-ups and commits them after the call.
    void process (const float* const* input, float* const* output, uint32_t numSamples, WakeBatch* wakeUps = nullptr);
    // Asks for a change to IR set `set` (0/1) with a crossfade of fadeSamples (at least 1), which
    // starts at the next internal block (or, while a change is under way, once it is over) and
    // reaches the crossfade getChangeLeadSamples later. setIrLength: the set's meaningful length
    // (0: setIr's; at most the capacity), which may differ from the outgoing set's. A request for
    // the selected set while no change is under way asks for nothing.
    void requestIrSet (uint8_t set, uint32_t fadeSamples, uint32_t setIrLength = 0) noexcept;
    // The set that plays alone and that the jobs read (see above). Any thread.
    uint8_t getSelectedIrSet() const noexcept { return selectedSet.load (std::memory_order_acquire); }
    // True from a request until its change is over (the audio thread's view).
    bool isChangingIrSet() const noexcept { return requestedSet.load (std::memory_order_relaxed) != getSelectedIrSet(); }
    // Non-realtime mode: the workers are woken for every job, and the audio thread running or
    // waiting for a job whose result is due is not counted as an overrun. In both modes a job
    // whose result is due is completed first, so the output is exact and renders are identical
    // from run to run.
    void setNonRealtime (bool shouldBeNonRealtime) noexcept;
    // Overruns since construction, all stages together: jobs not finished by a worker when their
    // result was due, which the audio thread then ran or waited for. Nothing is dropped.
    uint64_t getOverrunCount() const noexcept;
    // Heap bytes the engine holds now.
    size_t getAllocatedBytes() const noexcept { return allocatedBytes.load (std::memory_order_relaxed); }

private:
    // The tests also read the limits and state below (ConvolutionEngineTestAccess).
    friend struct ConvolutionEngineTestAccess;

    static constexpr uint32_t tailStart = 2 * tailPartitionSize;  // where the last stage's piece begins
    static constexpr uint32_t maxTailPartitions = (maxIrCapacity - tailStart) / tailPartitionSize;
    static_assert (maxIrCapacity >= 30u * 384000u, "a 30 s IR at 384 kHz fits");
    // IR channels of a matrix set (see above).
    static constexpr uint8_t matrixIrChannels = ConvolutionEngineFftStage::matrixIrChannels;
    static_assert (ConvolutionEngineDirectStage::matrixIrChannels == matrixIrChannels);
    // Samples from the start of a change (an internal block boundary) to its crossfade: the longest
    // call, at least minimumChangeLead, in whole internal blocks, so that the workers have at
    // least the time between two calls to recompute. Any thread.
    static constexpr uint32_t minimumChangeLead = 1024;
    uint32_t getChangeLeadSamples() const noexcept { return changeLead.load (std::memory_order_relaxed); }

    // Completes the jobs still pending, then clears every history, overlap, output block and job
    // counter, so that the engine behaves as freshly prepared (same selected set, same IR; a
    // change under way or asked for is dropped). Preparing thread, while nobody calls process.
    void reset();
    bool isPrepared() const noexcept { return prepared.load (std::memory_order_acquire); }
    bool hasIr() const noexcept { return irLength.load (std::memory_order_acquire) > 0; }
    uint32_t getInternalBlockSize() const noexcept { return internalBlockSize.load (std::memory_order_relaxed); }
    uint8_t getNumChannels() const noexcept { return numChannels.load (std::memory_order_relaxed); }
    uint32_t getIrLength() const noexcept { return irLength.load (std::memory_order_relaxed); }

    // Head stage plus delayed stages of 64 ... 16384 samples.
    static constexpr std::size_t maxFftStages = 10;

    template <typename Fn>
    void forEachFftStage (Fn&& fn)
    {
        for (auto& stage : fftStages)
            if (stage != nullptr)
                fn (*stage);
    }

    enum class Phase : uint8_t
    {
        steady,   // the selected set plays alone
        leading,  // both sets are formed; the new one's recomputation runs
        fading,   // the crossfade
    };

    void processWith (const float* const* input, float* const* output, uint32_t numSamples, WakeBatch& wakeUps);
    void processChunk (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool isNonRealtime,
                       WakeBatch& wakeUps);
    void advanceChange (bool isNonRealtime, WakeBatch& wakeUps);
    void retireIfDone (bool isNonRealtime, WakeBatch& wakeUps);
    bool stagesIdle() noexcept;
    void crossfade (float* const* output, const float* const* incomingOutput, uint32_t numSamples) noexcept;
    void clearIr();
    // The channel count a set of setChannels (0: the engine's) has; 0 when the engine does not
    // take it.
    uint32_t setChannelCount (uint8_t setChannels) const noexcept;
    bool hasNeededChannels (const float* const* set, uint8_t setChannels) const noexcept;

    ConvolutionEngineDirectStage directStage;
    bool usesDirectStage = false;
    std::array<std::unique_ptr<ConvolutionEngineFftStage>, maxFftStages> fftStages;
    AlignedBuffer cleanInput;  // [channel][B]: the input with non-finite samples replaced by 0
    // The IR-set thread's: prepareIrSet's transform work area ([2 N], N the longest stage block).
    AlignedBuffer irSetFftWork;
    uint32_t irSetHeadLength = 0;  // H in the layout above
    uint32_t irSetFftStart = 0;    // C in the layout above
    uint32_t blockPos = 0;         // audio thread: position in the current internal block
    AlignedBuffer fadeInput;       // [channel][B]: the incoming set's output during a crossfade

    // The change (audio thread).
    Phase phase = Phase::steady;
    uint8_t playingSet = 0;   // the set heard (the incoming one from the crossfade's end)
    uint8_t incomingSet = 0;  // during a change
    uint32_t leadLeft = 0;    // samples until the crossfade
    uint32_t fadeLength = 1;  // samples
    uint32_t requestedFade = 1;
    uint32_t requestedLength = 0;
    uint32_t fadePosition = 0;
    double fadeCos = 1.0, fadeSin = 0.0, fadeStepCos = 1.0, fadeStepSin = 0.0;  // the fade's gains, rotated per sample
    // Silence (audio thread): samples of silent input in a row, the run after which the stages
    // are skipped, samples skipped so far (tests read it) and the switch the tests turn off.
    uint64_t silentRun = 0;
    uint32_t silenceSpan = 0;
    uint64_t skippedSamples = 0;
    bool silenceSkipping = true;
    bool retirePending = false;                        // the old set is not reported free yet
    std::array<uint64_t, maxFftStages> retireJobs {};  // jobs each stage had issued at the crossfade's end
    std::atomic<uint8_t> requestedSet { 0 };
    std::atomic<uint32_t> changeLead { 0 };

    std::atomic<bool> prepared { false };
    std::atomic<bool> nonRealtime { false };
    std::atomic<uint32_t> internalBlockSize { 0 };
    std::atomic<uint8_t> numChannels { 0 };
    std::atomic<uint8_t> silencedChannels { 0 };  // the last prepared channel count, kept after release
    std::atomic<uint32_t> irCapacity { 0 };
    std::atomic<uint32_t> irLength { 0 };
    std::atomic<uint8_t> selectedSet { 0 };
    std::atomic<size_t> allocatedBytes { 0 };
    std::atomic<uint64_t> overrunCount { 0 };  // the stages add theirs
};
