#pragma once

#include "engine/AlignedBuffer.h"
#include "engine/DspThread.h"
#include "engine/FftPlan.h"
#include "engine/SharedWorker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>

struct ConvolutionEngineTestAccess;

// Uniformly partitioned overlap-add convolution of one piece of the IR, for one or two channels.
// Each stage block of N input samples is transformed once (FFT size 2N) into a ring of input
// spectra; a block's output is the inverse transform of the sum over partitions of partition
// spectrum times the input spectrum of matching age. A set is either diagonal (one IR channel
// per channel: input c to output c) or, with two channels, a 2 x 2 matrix (matrixIrChannels IR
// channels, channel 2 i + o from input i to output o): an output's spectrum then sums the
// products of both inputs' spectra before its one inverse transform, so a matrix set costs the
// products twice and no transform more. The partition spectra are cached in the
// owner's two IR sets (ConvolutionEngine::prepareIrSet lays them out), already scaled by the
// inverse transform's 1/(2N); the stage reads its partition k at spectraStart + 2N * k of each
// channel. A null set is silence.
//
// Two IR sets, one input history: every block's products are formed for each set in the stage's
// set mask, each set with its own overlap and output blocks, from the same input spectra. An IR
// change (beginSet) adds a set to the mask and recomputes, from the stored spectra, that set's
// overlap and every output block already computed but not yet played: the ring keeps two input
// spectra more than the partitions need for that. From then on the new set sounds over the whole
// input history; the owner crossfades between the sets' outputs. A threaded stage recomputes as
// one more job in its queue, so the claim logic below orders it with the block jobs and nothing
// else is handed over.
//
// Two kinds:
// - delayed: covers IR samples [2N, 2N + N * P) and plays the convolution of stage block n during
//   block n + 2: the job of block n may run once the block is complete. When N is longer than
//   longestInlineBlock and at least the host's longest call, its jobs run on the process's
//   worker of that block size (threaded); otherwise inline, on the audio thread, spread evenly
//   over the N / B internal blocks from the block's end to the block before its output is played
//   (each internal block's end runs its share of the job's steps: a channel's forward transform,
//   or a channel's products and inverse transform for one set; see stepsDueBy). So the inline
//   stages of 64, 128 and 256 at B = 32 cost about the same at every internal block, instead of
//   all completing on every eighth one, which then paid all their transforms at once. That is
//   enough: each block pays about the average, with no hand-over and no wake-up (handing these
//   stages to a worker would cost a wake-up system call, 20 us or more of the audio thread on a
//   virtual machine, every few blocks), and the arithmetic is the same, so the output is too. A
//   change (beginSet) first runs what is left of the job; endSet drops the set from it.
// - head: covers IR samples [0, headPartitions * N) with zero latency, N being the internal block.
//   A completed block is convolved and played in the same call. Before that, a block that is still
//   partial is covered by convolving its samples so far with the first partition (a time-domain
//   sum over the set's time-domain head for short chunks, else its zero-padded FFT times the
//   partition's cached spectrum) and adding the previous blocks' part, which is computed once per
//   block and set when the first partial chunk asks for it.
//
// The caller feeds chunks that never cross a boundary of the internal block, which divides N.
//
// Jobs (threaded): the audio thread publishes work as numbered jobs (a block job, or the
// recomputation an IR change asks for) with a release store and a wake-up (gathered with the
// call's others, see WakeBatch). Whoever runs a job first claims it (a compare-exchange of the
// claim count), and only the oldest job not completed can be claimed, so jobs run one at a time
// and in order. When a result is due (block n's job at the start of block n + 2, a change's
// recomputation when its set becomes audible) and its job is not complete:
// - no worker has started it: the audio thread claims it and runs it itself;
// - the worker runs it: the audio thread waits for that one job, which the worker runs at the
//   priority just below the audio thread's; the simplest way to keep the output exact.
// So nothing is ever dropped; both cases count as an overrun in real time. A threaded stage's
// block is at least the host's longest call (shortestThreadedBlock), so in real time no single
// call both issues a block job and needs its result. In non-realtime mode the same path makes
// renders exact and repeatable.
//
// Threads: prepare, release, reset, setSpectraStart and setIr on the engine's preparing thread
// while nobody calls process; process, beginSet, makeAudible, endSet, setIrLength, skipSilence,
// finishPendingJobs and the job queries on the audio thread; setIrSet on the engine's IR-set thread for a set no job
// reads; the const queries on any thread, never during prepare or setIr.
// Ownership while processing: the audio thread owns writePos, blockCount, the set mask, the job
// descriptors it has not published and the input block it fills, and writes jobsIssued and
// overruns. The thread that has claimed a job owns spectra, overlaps, the output blocks it writes,
// work, accumulator and the plan, and writes jobsCompleted. (Inline, all of it is the audio
// thread's.)
class ConvolutionEngineFftStage : private SharedWorker::Client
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
    // A head's partitions. Four rather than two: the engine's first delayed stage is then 2N, not N,
    // whose own forward and inverse transforms of 2N per channel and block (and, from N = 512 on, a
    // worker's wake-up every block) cost more than two more products in the head.
    static constexpr uint32_t headPartitions = 4;
    // The shortest block of a stage that runs on a worker: above longestInlineBlock and at least
    // the longest call the host makes (longestCall, in samples), so that no call both issues a
    // job of the stage and needs its result.
    static uint32_t shortestThreadedBlock (uint32_t longestCall) noexcept;

    // overrunCounter: the owner's count of overruns, which this stage's overruns are added to.
    ConvolutionEngineFftStage (uint32_t blockSize, Kind kind, std::atomic<uint64_t>& overrunCounter);
    ~ConvolutionEngineFftStage();
    ConvolutionEngineFftStage (const ConvolutionEngineFftStage&) = delete;
    ConvolutionEngineFftStage& operator= (const ConvolutionEngineFftStage&) = delete;

    // Allocates storage for `partitionCapacity` partitions (a head always has headPartitions), creates the
    // plan and, if the stage is threaded (see shortestThreadedBlock), registers it with the
    // process's worker of its block size (sharedWorkerFor), which starts with its first stage.
    // False when memory is short (the stage is then released).
    bool prepare (uint32_t internalBlockSize, uint8_t channels, uint32_t partitionCapacity, uint32_t longestCall);
    // Unregisters the stage from its worker (which stops with its last stage), waiting for a job
    // the worker runs; the jobs left are run by process or reset on the audio thread.
    void detachWorker();
    void release();
    // The worker that serves every threaded stage of block `blockSize` in the process: one per
    // power of two from 2 * longestInlineBlock to maxThreadedBlock, named
    // "ConvolutionFftStage_<N>"; null for any other size. It follows the scheduling of the audio
    // thread that called last (publishDriver), one rank lower per doubling of the block (see
    // DspThread.h), so that the scheduler runs short stages, whose jobs are due first, first.
    // Lives as long as the process.
    static SharedWorker* sharedWorkerFor (uint32_t blockSize);
    static constexpr uint32_t maxThreadedBlock = 16384;

    // Completes the jobs still pending, then clears every history and counter; the set mask
    // becomes `set` alone.
    void reset (uint8_t set = 0);
    // Where this stage's first partition spectrum lies in each channel of an IR set (floats from
    // its start). Before setIr.
    void setSpectraStart (std::size_t start) noexcept { spectraStart = start; }
    std::size_t getSpectraStart() const noexcept { return spectraStart; }
    // IR channels of a matrix set (see above).
    static constexpr uint32_t matrixIrChannels = 4;

    // Points the stage at two IR sets (channel pointers; a null set is silence) of irLength
    // samples each; setChannels[s]: set s's IR channels (the stage's channel count: diagonal, or
    // matrixIrChannels with two channels: a matrix). Only while no job runs (after reset).
    void setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2]);
    // Repoints set `set` (null: silence) while no job reads it; setChannels as for setIr.
    void setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept;
    // Counts the partitions of set `set` that hold any of its first irLength samples (none: the
    // set adds nothing here; the stage still keeps its input history). Audio thread, while the set
    // is not in the mask (jobs carry their own counts), or with setIr.
    void setIrLength (uint8_t set, uint32_t irLength) noexcept;

    // One chunk of `numSamples` within an internal block: collects input, adds set s's output into
    // outputs[s] for each s whose outputs[s] is not null (the owner asks only for sets in the mask
    // that are audible), and convolves or hands over a block when one is complete (its worker's
    // wake-up goes into wakeUps).
    void process (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool nonRealtime, WakeBatch& wakeUps);

    // Audio thread, at an internal block boundary, with `set` not in the mask: adds it, and
    // recomputes its overlap and the output blocks still to be played from the stored input
    // spectra (inline, or as a job for the worker).
    void beginSet (uint8_t set, WakeBatch& wakeUps);
    // Audio thread, before set `set`'s output is first played after beginSet: completes the
    // recomputation (runs it or waits for it if the worker has not finished it: an overrun in real
    // time).
    void makeAudible (bool nonRealtime, WakeBatch& wakeUps);
    // Audio thread: jobs issued from now on no longer form set `set`'s products, nor does the
    // inline job under way (the set is no longer heard, and a set that comes back is recomputed),
    // so that no inline work reads the set once the owner has given it up.
    void endSet (uint8_t set) noexcept
    {
        setMask = static_cast<uint8_t> (setMask & ~(1u << set));
        inlineJob.mask = static_cast<uint8_t> (inlineJob.mask & ~(1u << set));
    }
    // Audio thread: the jobs issued so far, and whether that many have completed (no job issued
    // before reads an IR set dropped since).
    uint64_t getJobsIssued() const noexcept { return issuedCount; }
    bool hasCompleted (uint64_t count) const noexcept { return ! threaded || jobsCompleted.load (std::memory_order_acquire) >= count; }
    // Completes every issued job: runs a job no worker has started, waits for one that runs, and
    // runs what is left of the inline job.
    void finishPendingJobs (WakeBatch& wakeUps)
    {
        finishJobs (issuedCount, wakeUps);
        finishInlineJob();
    }
    // Silent input samples after which every buffer of the stage holds zeros (its ring, input,
    // output blocks and the overlaps of the sets in the mask), once their jobs have completed.
    uint32_t getSilenceSpan() const noexcept { return (ringSlots + silenceSpanExtraBlocks) * blockSize; }
    // Audio thread, while every buffer holds zeros and no job is pending (see getSilenceSpan and
    // isIdle): moves the stage on by a chunk of silence without touching a buffer; its state is
    // then exactly what processing the zeros would have left.
    void skipSilence (uint32_t numSamples) noexcept
    {
        writePos += numSamples;
        if (writePos < blockSize)
            return;
        writePos = 0;
        ++blockCount;
        partialReady = 0;
    }

    uint32_t getBlockSize() const noexcept { return blockSize; }
    Kind getKind() const noexcept { return kind; }
    bool isThreaded() const noexcept { return threaded; }
    // True when every issued job of this stage has completed, the inline one included.
    bool isIdle() const noexcept { return hasCompleted (issuedCount) && inlineStepsRun == inlineSteps; }
    // Audio thread: names the thread that calls process (kernel id `driver`) as the worker's
    // driver (no system call). The worker takes on the driver's scheduling at its next wake-up.
    void publishDriver (pid_t driver) noexcept
    {
        if (threaded)
            worker->getThread().publishDriver (driver);
    }
    uint32_t getNumPartitions (uint8_t set = 0) const noexcept { return numPartitions[set & 1u]; }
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

    // One published job: block `block`'s convolution for the sets in `mask`, or (recompute) set
    // `set`'s overlap and the outputs of the blocks before `block` still to be played.
    // The partition counts travel with the job: the audio thread may set a set's length for a
    // change while an older job still runs.
    struct Job
    {
        uint64_t block = 0;
        uint8_t mask = 0;
        bool recompute = false;
        uint8_t set = 0;
        std::array<uint32_t, 2> partitions {};
    };
    // Jobs not completed at once: at most the two latest block jobs and one recomputation (the
    // owner starts a change only once the jobs of the last one have completed); one to spare.
    static constexpr uint64_t jobSlots = 4;
    // Input spectra the ring keeps beyond the partitions: a recomputation reaches two blocks
    // further back than a block job.
    static constexpr uint32_t extraRingSlots = 2;
    // Beyond the ring's blocks: the block the silence starts in, the job that plays the last
    // overlap, and the block being collected.
    static constexpr uint32_t silenceSpanExtraBlocks = 3;

    static int workerRank (uint32_t blockSize);

    float* inputBlock (uint64_t block, uint32_t channel) const noexcept;
    float* outputBlock (uint32_t set, uint64_t block, uint32_t channel) const noexcept;
    float* overlap (uint32_t set, uint32_t channel) const noexcept;
    float* spectrum (uint32_t channel, uint64_t block) const noexcept;
    // Channel `channel` of set `set`'s cached spectra (partition k at + 2N * k); null for a null set.
    const float* irSpectra (uint32_t set, uint32_t channel) const noexcept;
    // The cached spectra of set `set`'s path from input `input` to output `output`: null for a
    // null set, and off the diagonal of a diagonal set.
    const float* pathSpectra (uint32_t set, uint32_t input, uint32_t output) const noexcept;

    void processHead (const float* const* input, float* const* const outputs[2], uint32_t numSamples);
    void processDelayed (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool nonRealtime,
                         WakeBatch& wakeUps);
    void preparePartialBase (uint32_t set);
    void convolvePartial (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples);
    void convolvePartialMatrix (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples, const float* bases);
    // Sums, for every input with a path to `output`, `partitions` partition spectra of set `set`
    // times that input's spectra of blocks newest, newest - 1, ... into the accumulator and
    // transforms it back; false (accumulator untouched) for a null set or none.
    bool sumProducts (uint32_t set, uint32_t output, uint64_t newest, uint32_t partitions);

    void issue (const Job& job, WakeBatch& wakeUps);
    bool claimJob (uint64_t job) noexcept;
    void runJob (uint64_t job);
    void waitForCompletion (uint64_t job);
    void finishJobs (uint64_t count, WakeBatch& wakeUps);
    void runPendingWork() override;
    void convolveBlock (const Job& job, uint64_t jobNumber);
    void transformInput (uint64_t block, uint32_t channel);
    void formOutput (const Job& job, uint32_t set, uint32_t channel);
    static uint32_t stepsPerChannel (uint8_t mask) noexcept;
    void startInlineJob (const Job& job);
    uint32_t stepsDueBy (uint32_t slot) const noexcept;
    // Runs the inline job's steps up to (not including) `until`.
    void runInlineSteps (uint32_t until);
    void finishInlineJob() { runInlineSteps (inlineSteps); }
    void recompute (const Job& job);

    const uint32_t blockSize;
    const Kind kind;
    uint32_t internalBlock = 0;
    uint32_t channels = 0;
    uint32_t partitionCapacity = 0;
    uint32_t ringSlots = 0;
    std::array<uint32_t, 2> numPartitions {};  // [set]
    std::array<uint32_t, 2> lastPartitionLength {};
    bool threaded = false;
    uint32_t spreadSlots = 1;  // internal blocks an inline job is spread over (N / B, delayed stages)
    std::size_t spectraStart = 0;
    const float* irChannels[2][matrixIrChannels] {};  // [set][IR channel]: the owner's IR sets (null: silence)
    std::array<bool, 2> matrix {};                    // [set]: a matrix set (else diagonal)

    AlignedBuffer inputs;    // [block parity][channel][N] (head: one block)
    AlignedBuffer outputs;   // delayed: [set][block parity][channel][N], block n's output
    AlignedBuffer overlaps;  // [set][channel][N]
    // [channel][ring slot][2N], block n in slot n % ringSlots. The head's slot of the block being
    // collected holds a block that no product reads any more (its partitions reach one block
    // back; a change recomputes at the block's start): until the block completes, a matrix set's
    // partial chunks keep the spectra of the samples so far there.
    AlignedBuffer spectra;
    AlignedBuffer work;         // [2N]: zero-padded input block, transformed in place
    AlignedBuffer accumulator;  // [2N]
    AlignedBuffer fftScratch;   // [2N]: the plan's work area
    AlignedBuffer partialBase;  // head: [set][channel][N], the previous blocks' part of this block
    FftPlan plan;

    // Audio thread.
    uint32_t writePos = 0;
    uint64_t blockCount = 0;              // stage blocks completed
    uint8_t setMask = 1;                  // the sets whose products jobs issued from now on form
    uint8_t partialReady = 0;             // head: the sets whose partialBase holds the current block's part
    std::array<uint64_t, 2> blockJob {};  // [block parity]: the job number of the latest block job
    uint64_t recomputeJob = 0;            // the job number of the last recomputation, plus one
    // The inline job under way (inline delayed stages): its block, the sets whose output it still
    // forms (mask) and those it was issued with (inlineLayout, which lays out its steps), its steps
    // and those run so far (all: none under way).
    Job inlineJob;
    uint8_t inlineLayout = 0;
    uint32_t inlineSteps = 0;
    uint32_t inlineStepsRun = 0;

    // Job hand-over and completion (threaded only). jobsCompleted <= jobsClaimed <= jobsCompleted
    // + 1, and jobsClaimed <= jobsIssued.
    std::array<Job, jobSlots> jobs {};  // job k in slot k % jobSlots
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

    // The shared worker of this block size while the stage is registered with it (prepare
    // thread), else null.
    SharedWorker* worker = nullptr;
};
