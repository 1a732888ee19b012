#pragma once

#include "engine/AlignedBuffer.h"
#include "engine/DspThread.h"
#include "engine/FftPlan.h"

#include <atomic>
#include <cstdint>
#include <limits>

struct ConvolutionEngineTestAccess;

// Uniformly partitioned overlap-add convolution of one piece of the IR, for one or two channels.
// Each stage block of N input samples is transformed once (FFT size 2N) into a ring of input
// spectra; a block's output is the inverse transform of the sum over partitions of partition
// spectrum times the input spectrum of matching age. The partition spectra are cached in the
// owner's IR sets (ConvolutionEngine::prepareIrSet lays them out), already scaled by the inverse
// transform's 1/(2N); the stage reads its partition k at spectraStart + 2N * k of each channel,
// so switching sets costs nothing. A null set is silence: the stage still transforms and stores
// its input, so the history is complete when a real set is selected, but skips the products and
// the inverse transform.
//
// Two kinds:
// - delayed: covers IR samples [2N, 2N + N * P) and plays the convolution of stage block n during
//   block n + 2. When N is longer than longestInlineBlock it runs its block jobs on its own
//   worker thread, one stage block of real time per job (even when N is the internal block, so
//   that a long internal block costs the audio thread only the head's transforms); otherwise
//   it runs them inline, each completed block convolving the previous one (whose output is due
//   one stage block later, so the timing is the same).
// - head: covers IR samples [0, 2N) with zero latency, N being the internal block. A completed
//   block is convolved and played in the same call. Before that, a block that is still partial is
//   covered by convolving its samples so far with the first partition (a time-domain sum over the
//   set's time-domain head for short chunks, else its zero-padded FFT times the partition's cached
//   spectrum) and adding the previous blocks' part, which is computed once per block when the
//   first partial chunk asks for it.
//
// The caller feeds chunks that never cross a boundary of the internal block, which divides N.
// Storage is one input/output buffer per set and channel: while a block is collected, each sample
// of the set is played first and then overwritten with input; the job copies the whole input
// block out before writing that block's output into the same place. The overlap-add tail of the
// last block waits in the spectrum ring's oldest slot, which no partition reads any more and which
// the next block's spectrum replaces once the tail has been taken out.
//
// Hand-over with the worker (delayed kind, threaded): the audio thread publishes each completed
// block as job number k (buffer set k % 2) with a release store and a wake-up (gathered with the
// call's others, see WakeBatch). Job k's result
// is due two stage blocks after its block started, one stage block after it was issued. Whoever
// runs a job first claims it (a compare-exchange of the claim count), and only the oldest job not
// completed can be claimed, so jobs run one at a time and in order. When a result is due and its
// job is not complete:
// - no worker has started it: the audio thread claims it and runs it itself;
// - the worker runs it: the audio thread waits for that one job. The wait is bounded by one job
//   of this stage, which the worker runs at the priority just below the audio thread's; it is the
//   simplest way to keep the output exact (dropping the block instead would need the job's
//   buffers to survive the drop, and lose a stage block of sound).
// So nothing is ever dropped; both cases count as an overrun (the audio thread paid for a job),
// which the owner reads. A threaded stage's block is at least the host's longest call
// (shortestThreadedBlock), so in real time no single call both issues a job and needs its result:
// the worker always has the time between calls.
// In non-realtime mode the same path makes renders exact and repeatable.
//
// Threads: prepare, release, reset, setSpectraStart and setIr run on the engine's preparing thread
// while nobody calls process; process, isBlockCompletedNext, isIdle and selectIrSet on the audio
// thread; setIrSet on the engine's IR-set thread for the set not selected (nothing reads it then);
// the const queries on any
// thread, never during prepare or setIr. Jobs run on the worker when
// threaded, inline in process otherwise.
// Ownership while processing: the audio thread owns writePos, fillBuffer, issuedCount,
// partialBaseReady, partialBase, outputMuted, productHold, resultsSkipped and resultHold, and
// writes jobsIssued, overruns and the set of ioBlocks it fills. The thread that has claimed a job
// owns spectra, spectrumPos, work, accumulator, the plan and its scratch, and writes the set it
// convolves and jobsCompleted. (For the head kind all of it runs on the audio thread.) Everything
// else is written only while no job can run.
class ConvolutionEngineFftStage
{
public:
    enum class Kind
    {
        head,
        delayed
    };
    static constexpr int stopTimeOutMs = 1000;
    // Delayed stages of up to this block run inline even when longer than the internal block: a
    // stereo job of 256 samples costs about 3 us, waking a worker 4 to 13 us of the audio thread.
    static constexpr uint32_t longestInlineBlock = 256;
    // The shortest block of a stage that runs on a worker: above longestInlineBlock and at least
    // the longest call the host makes (longestCall, in samples), so that no call both issues a
    // job of the stage and needs its result.
    static uint32_t shortestThreadedBlock (uint32_t longestCall) noexcept;

    // overrunCounter: the owner's count of overruns, which this stage's overruns are added to.
    ConvolutionEngineFftStage (uint32_t blockSize, Kind kind, std::atomic<uint64_t>& overrunCounter);
    ~ConvolutionEngineFftStage();
    ConvolutionEngineFftStage (const ConvolutionEngineFftStage&) = delete;
    ConvolutionEngineFftStage& operator= (const ConvolutionEngineFftStage&) = delete;

    // Allocates storage for `partitionCapacity` partitions (a head always has 2), creates the
    // plan and starts the worker if the stage is threaded (see shortestThreadedBlock). The worker starts at normal priority and
    // follows the scheduling of the audio thread that issues its jobs, a rank lower per doubling of
    // the block (see DspThread.h: just below a real-time audio thread, never ahead of an ordinary one).
    // False when memory is short (the stage is then released).
    bool prepare (uint32_t internalBlockSize, uint8_t channels, uint32_t partitionCapacity, uint32_t longestCall);
    // Asks the worker to stop without waiting; release then waits. Lets the engine stop all its
    // workers at once.
    void requestStop();
    // Waits until the worker has stopped (see requestStop).
    void stopWorker() { thread.stopThread (stopTimeOutMs); }
    void release();

    // Completes the jobs still pending (see isIdle), then clears every history and counter.
    void reset();
    // Where this stage's first partition spectrum lies in each channel of an IR set (floats from
    // its start). Before setIr.
    void setSpectraStart (std::size_t start) noexcept { spectraStart = start; }
    std::size_t getSpectraStart() const noexcept { return spectraStart; }
    // Points the stage at two IR sets (channel pointers; a null set is silence) and counts the
    // partitions that hold any of the first irLength samples; a stage with none (irLength 0
    // among them) is inactive. Only while no job runs (after reset), since the jobs read both;
    // the ring starts empty.
    void setIr (const float* const set0[2], const float* const set1[2], uint32_t irLength);
    // Repoints set `set` (null: silence) while it is neither selected nor about to be.
    void setIrSet (uint8_t set, const float* const channelPointers[2]) noexcept;

    // One chunk of `numSamples` within an internal block: collects input, adds this stage's
    // output into `output`, and convolves or hands over a block when one is complete (its
    // worker's wake-up goes into wakeUps).
    void process (const float* const* input, float* const* output, uint32_t numSamples, bool nonRealtime, WakeBatch& wakeUps);

    // Audio thread, after reset and before any process: starts the stage's block clock at
    // `position` modulo its block size (position a multiple of the internal block), as if the
    // stage had already collected that much silence. Shifts when its blocks complete, not what it
    // outputs.
    void alignBlockPosition (uint64_t position) noexcept { writePos = static_cast<uint32_t> (position % blockSize); }

    // True when the next internal block completes a stage block.
    bool isBlockCompletedNext() const noexcept { return writePos + internalBlock == blockSize; }
    // Audio thread: samples still to come before the current stage block is complete.
    uint32_t samplesToBlockEnd() const noexcept { return blockSize - writePos; }
    // True when every issued job of this stage has completed.
    bool isIdle() const noexcept { return ! threaded || jobsCompleted.load (std::memory_order_acquire) == issuedCount; }
    // Completes every issued job: runs a job no worker has started, waits for one that runs.
    void finishPendingJobs (WakeBatch& wakeUps) { finishJobs (issuedCount, wakeUps); }
    // From the next job on (head: the current block's), the stage reads set `set`.
    void selectIrSet (uint8_t set) noexcept { selectedIrSet.store (set, std::memory_order_release); }
    // Audio thread: an inline stage (head or delayed) that is muted neither transforms its input
    // (it keeps collecting it) nor forms products, so it costs little; from getUnmuteLead samples
    // after unmuting its output is whole again. Of those, it spends the first
    // `unmuteLead - getProductLead()` transforming only (a long owner's lead keeps its products
    // back for longer): its output before the lead is heard by nobody. A muted threaded stage
    // keeps handing its input to the worker, whose jobs run in full, but does not add their
    // results to the output, which is whole at once: it adds them again from `unmuteLead` after
    // unmuting. unmuteLead: the owner's lead, at least this stage's getUnmuteLead.
    void setOutputMuted (bool muted, uint32_t unmuteLead) noexcept
    {
        if (threaded)
        {
            if (resultsSkipped && ! muted)
                resultHold = unmuteLead;
            resultsSkipped = muted;
            return;
        }
        if (outputMuted && ! muted)
            productHold = unmuteLead > getProductLead() ? unmuteLead - getProductLead() : 0;
        outputMuted = muted;
    }
    // Samples from unmuting until an inline stage's output is whole: its partitions' spectra must
    // all be new again, and for a delayed stage also the block that plays them (0 when threaded).
    uint32_t getUnmuteLead() const noexcept
    {
        if (threaded)
            return 0;
        return (kind == Kind::head ? partitionCapacity : partitionCapacity + 1) * blockSize;
    }
    // Of those, the last samples before the output must be whole from which its products (and
    // the overlap they leave) are needed: the head plays a block's products at once and its
    // overlap in the next block, a delayed stage a stage block later.
    uint32_t getProductLead() const noexcept { return (kind == Kind::head ? 1 : 2) * blockSize; }

    uint32_t getBlockSize() const noexcept { return blockSize; }
    Kind getKind() const noexcept { return kind; }
    bool isActive() const noexcept { return numPartitions > 0; }
    bool isThreaded() const noexcept { return threaded; }
    // Audio thread, when the thread that calls process (kernel id `driver`) is new to the engine:
    // names it as the worker's driver (no system call). The worker takes on the driver's scheduling at its next
    // wake-up.
    void publishDriver (pid_t driver) noexcept
    {
        if (threaded)
            thread.publishDriver (driver);
    }
    uint32_t getNumPartitions() const noexcept { return numPartitions; }
    // Partitions an IR of irLength samples fills in this stage (its capacity permitting).
    uint32_t partitionsFor (uint32_t irLength) const noexcept;
    // The stage's FFT plan: its library plan is read-only and may transform on other threads
    // through the overload that brings its own work area.
    const FftPlan& getPlan() const noexcept { return plan; }
    uint32_t getPieceStart() const noexcept { return kind == Kind::head ? 0 : 2 * blockSize; }
    std::size_t getAllocatedBytes() const noexcept;

private:
    friend struct ConvolutionEngineTestAccess;

    // Called by a job after it has written a channel's output, with the job number and channel.
    // Only the tests install one (to hold a job half-way); null otherwise.
    using JobHook = void (*) (void* context, uint64_t job, uint32_t channel);

    static int workerRank (uint32_t blockSize, uint32_t longestCall);

    float* ioBlock (uint32_t set, uint32_t channel) const noexcept;
    float* spectrum (uint32_t channel, uint32_t slot) const noexcept;
    // Channel `channel` of set `set`'s cached spectra (partition k at + 2N * k); null for a null set.
    const float* irSpectra (uint32_t set, uint32_t channel) const noexcept;

    void processHead (const float* const* input, float* const* output, uint32_t numSamples);
    void processDelayed (const float* const* input, float* const* output, uint32_t numSamples, bool nonRealtime, WakeBatch& wakeUps);
    void preparePartialBase();
    void convolvePartial (float* const* output, uint32_t position, uint32_t numSamples);

    void issueJob (WakeBatch& wakeUps);
    bool claimJob (uint64_t job) noexcept;
    void runJob (uint64_t job);
    void waitForCompletion (uint64_t job);
    void finishJobs (uint64_t count, WakeBatch& wakeUps);
    void runPendingJobs();
    void convolveBlock (uint8_t set, uint64_t job);

    const uint32_t blockSize;
    const Kind kind;
    uint32_t internalBlock = 0;
    uint32_t channels = 0;
    uint32_t partitionCapacity = 0;
    uint32_t numPartitions = 0;
    uint32_t lastPartitionLength = 0;
    bool threaded = false;
    std::size_t spectraStart = 0;
    const float* irChannels[2][2] {};  // [set][channel]: the owner's IR sets (null: silence)
    std::atomic<uint8_t> selectedIrSet { 0 };

    AlignedBuffer ioBlocks;     // [set][channel][N]
    AlignedBuffer spectra;      // [channel][partition][2N]; the oldest slot holds the overlap
    AlignedBuffer work;         // [2N]: zero-padded input block, transformed in place
    AlignedBuffer accumulator;  // [2N]
    AlignedBuffer fftScratch;   // [2N], inline stages only (a worker lends its stack instead)
    AlignedBuffer partialBase;  // head: [channel][N], the previous blocks' part of this block
    FftPlan plan;

    uint32_t writePos = 0;
    uint8_t fillBuffer = 0;
    uint32_t spectrumPos = 0;
    bool partialBaseReady = false;
    bool outputMuted = false;     // audio thread (inline stages only; false for ever when threaded)
    uint32_t productHold = 0;     // audio thread (inline stages only): samples left transforming only
    uint32_t resultHold = 0;      // audio thread (threaded stages only): samples left not adding results
    bool resultsSkipped = false;  // audio thread (threaded stages only)

    // Job hand-over and completion (threaded only): job k reads and writes buffer set k % 2.
    // jobsCompleted <= jobsClaimed <= jobsCompleted + 1, and jobsClaimed <= jobsIssued.
    uint64_t issuedCount = 0;
    std::atomic<uint64_t> jobsIssued { 0 };
    std::atomic<uint64_t> jobsClaimed { 0 };
    std::atomic<uint64_t> jobsCompleted { 0 };
    std::atomic<uint64_t>& overruns;
    // Waiting for a job that another thread runs: the waiters' count, and the futex word that a
    // completion changes while there are waiters.
    std::atomic<uint32_t> completionWaiters { 0 };
    std::atomic<uint32_t> completionSignal { 0 };

    JobHook jobHook = nullptr;
    void* jobHookContext = nullptr;

    DspThread thread;
};
