#pragma once

#include "engine/DspThread.h"
#include "engine/FftPartitionCore.h"
#include "engine/SharedWorker.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct ConvolutionEngineTestAccess;

// One FFT stage of the engine: the convolution of one piece of the IR in partitions of N samples
// (FftPartitionCore holds the arithmetic), for one or two channels and two IR sets over one input
// history. This is the face the engine drives; there are two kinds, each its own class:
// - head (FftHeadStage): IR samples [0, headPartitions * N) with zero latency, N being the
//   internal block; a block still partial is covered by its partial-block path;
// - delayed (FftDelayedStage): IR samples [2N, 2N + N * P), playing stage block n's convolution
//   during block n + 2; its jobs run inline on the audio thread (FftSpreadJob) or on the process's
//   worker of its block size (FftStageJobQueue).
//
// Two IR sets, one input history: every block's products are formed for each set in the stage's
// set mask, each set with its own overlap and output, from the same input spectra. An IR change
// (beginSet) adds a set to the mask and recomputes, from the stored spectra, that set's overlap and
// every output already computed but not yet played. From then on the new set sounds over the whole
// input history; the owner crossfades between the sets' outputs.
//
// The caller feeds chunks that never cross a boundary of the internal block, which divides N.
//
// Threads: create, prepare, release, reset, detachWorker, setSpectraStart and setIr on the engine's
// preparing thread while nobody calls process; process, beginSet, makeAudible, endSet,
// setIrLength, skipSilence, finishPendingJobs, publishDriver and the job queries on the audio
// thread; setIrSet on the engine's IR-set thread for a set no job reads; the other const queries
// on any thread, never during prepare or setIr. A delayed stage's worker runs the jobs it claims
// (see FftStageJobQueue for who owns what while a job runs).
class ConvolutionEngineFftStage
{
public:
    enum class Kind
    {
        head,
        delayed
    };
    // Delayed stages of up to this block run inline even when longer than the internal block: a
    // stereo job of 256 samples costs about 3 us, waking a worker 4 to 13 us of the audio thread.
    static constexpr uint32_t longestInlineBlock = 256;
    // A head's partitions. Four rather than two: the engine's first delayed stage is then 2N, not N,
    // whose own forward and inverse transforms of 2N per channel and block (and, from N = 512 on, a
    // worker's wake-up every block) cost more than two more products in the head.
    static constexpr uint32_t headPartitions = 4;
    static constexpr uint32_t maxThreadedBlock = 16384;
    // IR channels of a matrix set (see FftPartitionCore).
    static constexpr uint32_t matrixIrChannels = FftPartitionCore::matrixIrChannels;

    // The shortest block of a stage that runs on a worker: above longestInlineBlock and at least
    // the longest call the host makes (longestCall, in samples), so that no call both issues a
    // job of the stage and needs its result.
    static uint32_t shortestThreadedBlock (uint32_t longestCall) noexcept;

    // A stage of block `blockSize`; overrunCounter: the owner's count of overruns, which the
    // stage's are added to. Preparing thread (allocates).
    static std::unique_ptr<ConvolutionEngineFftStage> create (uint32_t blockSize, Kind stageKind, std::atomic<uint64_t>& overrunCounter);
    virtual ~ConvolutionEngineFftStage() = default;
    ConvolutionEngineFftStage (const ConvolutionEngineFftStage&) = delete;
    ConvolutionEngineFftStage& operator= (const ConvolutionEngineFftStage&) = delete;

    // Allocates storage for `partitionCapacity` partitions (a head always has headPartitions), creates
    // the plan and, for a delayed stage of at least shortestThreadedBlock (longestCall), registers it
    // with the process's worker of its block size (WorkerPool), which starts with its first
    // stage. False when memory is short (the stage is then released).
    virtual bool prepare (uint32_t internalBlockSize, uint8_t channels, uint32_t partitionCapacity, uint32_t longestCall) = 0;
    // Unregisters the stage from its worker (which stops with its last stage), waiting for a job
    // the worker runs; the jobs left are run by process or reset on the audio thread.
    virtual void detachWorker() {}
    virtual void release() = 0;
    // Completes the jobs still pending, then clears every history and counter; the set mask
    // becomes `set` alone.
    virtual void reset (uint8_t set = 0) = 0;

    // Where this stage's first partition spectrum lies in each channel of an IR set (floats from
    // its start). Before setIr.
    void setSpectraStart (std::size_t start) noexcept { core.setSpectraStart (start); }
    std::size_t getSpectraStart() const noexcept { return core.getSpectraStart(); }
    // Points the stage at two IR sets (channel pointers; a null set is silence) of irLength
    // samples each; setChannels[s]: set s's IR channels (the stage's channel count: diagonal, or
    // matrixIrChannels with two channels: a matrix). Only while no job runs (after reset).
    void setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2]);
    // Repoints set `set` (null: silence) while no job reads it; setChannels as for setIr.
    void setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept
    {
        core.setIrSet (set, channelPointers, setChannels);
    }
    // Counts the partitions of set `set` that hold any of its first irLength samples (none: the
    // set adds nothing here; the stage still keeps its input history). Audio thread, while the set
    // is not in the mask (jobs carry their own counts), or with setIr.
    void setIrLength (uint8_t set, uint32_t irLength) noexcept { core.setIrLength (set, irLength); }

    // One chunk of `numSamples` within an internal block: collects input, adds set s's output into
    // outputs[s] for each s whose outputs[s] is not null (the owner asks only for sets in the mask
    // that are audible), and convolves or hands over a block when one is complete (its worker's
    // wake-up goes into wakeUps).
    virtual void process (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool nonRealtime,
                          WakeBatch& wakeUps) = 0;
    // Audio thread, at an internal block boundary, with `set` not in the mask: adds it, and
    // recomputes its overlap and the outputs still to be played from the stored input spectra.
    virtual void beginSet (uint8_t set, WakeBatch& wakeUps) = 0;
    // Audio thread, before set `set`'s output is first played after beginSet: completes the
    // recomputation (runs it or waits for it if the worker has not finished it: an overrun in real
    // time).
    virtual void makeAudible (bool, WakeBatch&) {}
    // Audio thread: work not started yet no longer forms set `set`'s products (the set is no longer
    // heard, and a set that comes back is recomputed), so that nothing reads the set once the owner
    // has given it up.
    virtual void endSet (uint8_t set) noexcept { dropFromMask (set); }
    // Audio thread: the jobs issued so far, and whether that many have completed (no job issued
    // before reads an IR set dropped since).
    virtual uint64_t getJobsIssued() const noexcept { return 0; }
    virtual bool hasCompleted (uint64_t) const noexcept { return true; }
    // Completes every issued job: runs a job no worker has started, waits for one that runs, and
    // runs what is left of an inline job.
    virtual void finishPendingJobs (WakeBatch&) {}
    // True when every issued job of this stage has completed, an inline one included.
    virtual bool isIdle() const noexcept { return true; }
    virtual bool isThreaded() const noexcept { return false; }
    // Audio thread: names the thread that calls process (kernel id `driver`) as the worker's
    // driver (no system call). The worker takes on the driver's scheduling at its next wake-up.
    virtual void publishDriver (pid_t) noexcept {}

    // Silent input samples after which every buffer of the stage holds zeros (its ring, input,
    // output blocks and the overlaps of the sets in the mask), once their jobs have completed.
    uint32_t getSilenceSpan() const noexcept { return (core.getRingSlots() + silenceSpanExtraBlocks) * getBlockSize(); }
    // Audio thread, while every buffer holds zeros and no job is pending (see getSilenceSpan and
    // isIdle): moves the stage on by a chunk of silence without touching a buffer; its state is
    // then exactly what processing the zeros would have left.
    void skipSilence (uint32_t numSamples) noexcept;

    uint32_t getBlockSize() const noexcept { return core.getBlockSize(); }
    Kind getKind() const noexcept { return kind; }
    uint32_t getNumPartitions (uint8_t set = 0) const noexcept { return core.getNumPartitions (set); }
    // Partitions an IR of irLength samples fills in this stage (its capacity permitting).
    uint32_t partitionsFor (uint32_t irLength) const noexcept { return core.partitionsFor (irLength); }
    // The stage's FFT plan: its library plan is read-only and may transform on other threads
    // through the overload that brings its own work area.
    const FftPlan& getPlan() const noexcept { return core.getPlan(); }
    uint32_t getPieceStart() const noexcept { return core.getPieceStart(); }
    // Heap bytes the stage holds, itself included.
    virtual std::size_t getAllocatedBytes() const noexcept = 0;

protected:
    ConvolutionEngineFftStage (uint32_t blockSize, Kind kind);
    void dropFromMask (uint8_t set) noexcept { setMask = static_cast<uint8_t> (setMask & ~(1u << set)); }
    // Audio thread: a new stage block starts (after a skip too).
    virtual void onBlockStart() noexcept {}

    // Beyond the ring's blocks: the block the silence starts in, the job that plays the last
    // overlap, and the block being collected.
    static constexpr uint32_t silenceSpanExtraBlocks = 3;

    const Kind kind;
    FftPartitionCore core;

    // Audio thread.
    uint32_t writePos = 0;
    uint64_t blockCount = 0;  // stage blocks completed
    uint8_t setMask = 1;      // the sets whose products the blocks formed from now on hold
};
