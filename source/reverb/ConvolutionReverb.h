#pragma once

#include "engine/ConvolutionEngine.h"
#include "engine/DspThread.h"
#include "engine/SharedWorker.h"
#include "engine/WorkerPool.h"
#include "reverb/GainRamp.h"
#include "reverb/IrBuffer.h"
#include "reverb/IrCatalogue.h"
#include "reverb/IrShaper.h"
#include "reverb/PreDelay.h"
#include "reverb/ReverbCurves.h"
#include "reverb/ReverbHandOver.h"
#include "reverb/UserIrSource.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The effect object: one per plug-in instance. It mixes a dry path with the input convolved by a
// built-in impulse response (IR), or one the user brought (setUserIr), shaped by decay and
// colour, played forwards or reversed, after an optional pre-delay of the wet path (PreDelay).
//
// One engine plays; it holds two IR sets (each channel in the engine's layout: time-domain head
// and partition spectra) in two set buffers, set k in buffer k. The background thread "IrUpdater",
// one for every reverb in the process (WorkerPool's IR builder: woken by a reverb that asks, it runs the work
// of each reverb that has asked; "the updater" below is that work), builds a new IR choice, or the playing one reshaped by decay and colour, into the set that does
// not play (shaped in the time domain straight into its buffer, then laid out in place) and hands
// it over (ReverbHandOver); the audio thread asks the engine to change to it, which crossfades
// from the old set to the new one over the whole input history (30 ms for a new choice, 10 ms for
// a reshape). Once the engine plays the new set alone, the audio thread confirms, and the updater
// may build the next.
//
// Memory: the engine is prepared for the longest IR the reverb may play (its input history must
// reach that far whatever plays), but each set buffer and rate-converted source holds only the IR
// built into it. The updater sizes the set it builds into, and once it has nothing more to build
// it frees the set that does not play and the source of the choice played before; so a settled
// reverb holds one set and one source. Enough because the updater may allocate and the audio
// thread only ever sees a built set (a change waits for the build as it always has).
//
// Threads and ownership:
// - prepare, release and the destructor: the host's prepare/release thread, never during
//   process. They leave the shared updater (waiting for this reverb's work it runs) before they
//   touch anything it uses and join it again last.
// - process and setNonRealtime: the audio thread. It owns the gain ramp, the scratch blocks, the
//   change it asked of the engine and every engine call but the updater's.
// - the updater owns the shaper, the slots (the sources of the playing and the next IR choice),
//   the set buffer that does not play and the engine's IR-set calls (prepareIrSet into that set,
//   setUnselectedIrSet to point the engine at it).
// - irCatalogue and curves are read-only after construction: any thread.
// - setUserIr and getUserIrCapacitySeconds: any thread but the audio thread (the user IR is
//   held by UserIrSource, whose lock the audio thread never takes; the updater reads it).
class ConvolutionReverb : private SharedWorker::Client
{
public:
    // The parameter values as the processor reads them.
    struct Settings
    {
        float decay = 1.0f;       // 0 ... 1
        float color = 0.0f;       // -1 ... 1
        float dryWet = 0.0f;      // -1 (dry) ... 1 (wet)
        int irIndex = 0;          // 0 ... 5
        float preDelayMs = 0.0f;  // 0 ... 250
        bool reverse = false;
        // Non-zero: play the IR last handed to setUserIr instead of the venue irIndex. A new
        // number starts a change (and its crossfade) as a new venue does, so a caller gives each
        // IR it hands over a new number, after handing it over.
        uint32_t userIrId = 0;
    };

    // Rates outside this range (and 0, negative or non-finite ones) leave the reverb unprepared:
    // process then passes the input through.
    static constexpr double minSampleRate = 8000.0;
    static constexpr double maxSampleRate = 384000.0;
    // Longest block one process call handles in one go (longer calls are stepped through).
    static constexpr int maxBlockSize = 8192;
    // The shortest IR a rate conversion may produce, padded with zeros if needed.
    static constexpr uint32_t minimumIrLength = 24576;
    // The updater runs this many nice levels behind the process's main thread (at most at 19):
    // behind an ordinary audio thread and the stage workers, whose blocks have deadlines; an IR
    // build only has to be done before it is heard. Relative, so that a host started with nice
    // still has its audio threads ahead of the builds.
    static constexpr int updaterNiceSteps = WorkerPool::irBuilderNiceSteps;
    static int updaterNiceLevel() noexcept;
    // The longest user IR, in seconds at its own rate.
    static constexpr double maxUserIrSeconds = 30.0;
    // The engine's equal-power crossfade to a new IR choice.
    static constexpr double crossfadeSeconds = 0.03;
    // ... and to a reshaped IR (decay, colour). Shorter: successive reshapes differ little, so
    // 10 ms (a few periods of the lowest notes that matter) is smooth, and a knob sweep of many
    // rebuilds follows the knob closely.
    static constexpr double reshapeFadeSeconds = 0.01;

    ConvolutionReverb();
    ~ConvolutionReverb();  // releases
    ConvolutionReverb (const ConvolutionReverb&) = delete;
    ConvolutionReverb& operator= (const ConvolutionReverb&) = delete;

    static bool isSupportedRate (double sampleRate);
    // Non-finite values become the nearest end (infinities) or the default (NaN); the rest are
    // clamped into range.
    static Settings sanitise (const Settings& settings);

    // Prepare thread. Prepares the engine for the longest built-in IR at this rate (or the user IR
    // held, if longer) with the largest power of two <= maxBlockSize (clamped 16 ... 8192) as
    // internal block and maxBlockSize as the longest call (which decides the stages that run on
    // workers), builds the IR for `settings` into set 0 (sized for it; set 1 waits for the first
    // change) so that the first block already reverberates and starts the updater. numChannels
    // is clamped to 1 ... 2. The sets take as many IR channels as the venues and the user IR held
    // then need: two, or four for a true-stereo user IR in a stereo reverb
    // (UserIrSource::setChannelsFor).
    // Returns false (unprepared, pass-through) for an unsupported rate. Safe to call again at any
    // time outside process.
    bool prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings);
    // Leaves the updater, releases the engine and frees the buffers. Safe when not prepared.
    void release();

    // Audio thread. input: the prepared number of channels (one before any prepare) of numSamples
    // samples; output: as many writable channels. Input and output must not overlap. Unprepared:
    // the input is copied through.
    void process (const float* const* input, float* const* output, int numSamples, const Settings& settings);
    // The same, adding the call's wake-ups to a caller's batch (the caller commits it), so that a
    // caller driving several reverbs in one host call wakes them all with one system call at most.
    void process (const float* const* input, float* const* output, int numSamples, const Settings& settings, WakeBatch& wakeUps);

    // Offline rendering: the audio thread then waits for the updater and the engines at fixed
    // points, so that a render is exact and repeatable. Audio thread, or before processing starts.
    void setNonRealtime (bool shouldBeNonRealtime);

    // Prepare thread, or any thread while the object is not processing.
    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    // Heap bytes held for the audio, by holder (profiling).
    struct HeapUse
    {
        size_t engine = 0;     // stages, rings, plans, scratch
        size_t irSets = 0;     // the two set buffers
        size_t irSources = 0;  // the slots' rate-converted (or copied user) IRs
        size_t userIr = 0;     // the user IR held, as read from its file
        size_t preDelay = 0;
        size_t total() const noexcept { return engine + irSets + irSources + userIr + preDelay; }
    };
    HeapUse getHeapUse() const noexcept;
    size_t getAllocatedBytes() const noexcept { return getHeapUse().total(); }

    // Hands over the user's IR (null: none), which Settings::userIrId then plays: it is prepared
    // on the updater while the current IR plays, then crossfaded in. prepare makes room in the
    // engine for the IR held then; a longer one handed over later than getUserIrCapacitySeconds
    // is cut there, so callers refuse it; a true-stereo one that the reverb has no channel room
    // for (hasChannelRoomFor) plays its direct paths, so callers make room for it. Any thread but
    // the audio thread.
    void setUserIr (std::shared_ptr<const UserIr> ir) { userIrSource.set (std::move (ir)); }
    // Whether the prepared buffers have the IR channels that ir plays with (unprepared: true,
    // prepare makes room for the held IR). Any thread.
    bool hasChannelRoomFor (const UserIr& ir) const noexcept
    {
        const int room = irChannelRoom.load (std::memory_order_relaxed);
        return room == 0
               || UserIrSource::setChannelsFor (ir, numChannels, room) == UserIrSource::setChannelsFor (ir, numChannels, maxSetChannels);
    }
    // The longest user IR (in seconds after conversion to the session's rate) that the prepared
    // engine takes; unprepared, maxUserIrSeconds (prepare makes room for the held IR). Any thread.
    double getUserIrCapacitySeconds() const noexcept { return userIrCapacitySeconds.load (std::memory_order_relaxed); }

    // The six built-in IRs; read-only.
    const IrCatalogue irCatalogue;
    // The parameter curves; read-only.
    const ReverbCurves curves;

private:
    friend struct ConvolutionReverbTestAccess;

    // An IR choice: the venue, and whether it plays reversed, in one number (reversed venues
    // count on from numEntries), so that a Reverse toggle travels the change path and its
    // crossfade exactly as a venue choice does. User IRs count on from firstUserChoice, two
    // numbers (forwards, reversed) per user IR number.
    static constexpr int firstUserChoice = 2 * IrCatalogue::numEntries;
    static constexpr uint32_t userIrIdsDistinguished = 1u << 24;
    static int irChoice (const Settings& settings) noexcept
    {
        if (settings.userIrId != 0)
            return firstUserChoice + 2 * static_cast<int> (settings.userIrId % userIrIdsDistinguished) + (settings.reverse ? 1 : 0);
        return settings.irIndex + (settings.reverse ? IrCatalogue::numEntries : 0);
    }
    static bool isUserChoice (int choice) noexcept { return choice >= firstUserChoice; }
    static bool isReversedChoice (int choice) noexcept
    {
        return isUserChoice (choice) ? (choice - firstUserChoice) % 2 == 1 : choice >= IrCatalogue::numEntries;
    }
    static int venueOf (int choice) noexcept { return isUserChoice (choice) ? 0 : choice % IrCatalogue::numEntries; }

    static constexpr int maxSetChannels = UserIrSource::maxSetChannels;

    // What one IR choice is built from (updater-owned).
    struct Slot
    {
        int irIndex = -1;  // the IR choice
        bool reversed = false;
        int channels = 1;  // the IR set's channels (the engine's set channel count)
        std::array<const float*, maxSetChannels> source {};
        std::shared_ptr<const UserIr> userIr;  // a user choice's IR, taken when its build starts
        UserIrSource::Channels converted;      // the rate-converted IR (non-native rates), irLength long
        float sourceGain = 1.0f;
        uint32_t irLength = 0;
    };

    // Samples per channel of the prepared IR of a choice (the updater's, or prepare's); a user
    // choice's from userIr.
    uint32_t preparedIrLength (int choice, const UserIr* userIr = nullptr) const;
    // Points the slot at the choice's time-domain IR at the session's rate (converting it into
    // the slot's own buffers if need be); false when memory is short.
    bool loadSource (Slot& slot, int choice);
    bool holdsSource (const Slot& slot) const noexcept;
    static void releaseUnusedChannels (Slot& slot);
    void shapeInto (Slot& slot, int set);
    // Set buffers and sources are sized for the IR they hold, not for the capacity (updater, or
    // prepare for set 0): fitSet sizes a set, makeRoom sizes the set that does not play and points
    // the engine at it, releaseIdle frees it and the source of the choice played before.
    bool fitSet (int set, uint32_t irLength, int channels);
    bool makeRoom (uint8_t set, uint32_t irLength, int channels);
    void releaseIdle (uint8_t set);
    static void releaseSource (Slot& slot);
    // Publishes the bytes the set buffers and sources hold (their owner thread).
    void countHeldBytes();
    std::array<float*, maxSetChannels> setPointers (int set);
    void updaterJob();
    // Updater: runs updaterJob when this reverb has asked for a run since the last one.
    void runPendingWork() override;
    // The IR builder every reverb of the process shares; lives until the process ends.
    static SharedWorker& sharedUpdater();

    void processChunk (const float* const* input, float* const* output, int numSamples, const Settings& settings, WakeBatch& wakeUps);
    void startOfBlock (const Settings& settings);
    void requestWork() noexcept;
    // Whether every input sample is zero or not finite (both enter the paths as zero).
    bool isSilent (const float* const* input, int numSamples) const noexcept;
    void passThrough (const float* const* input, float* const* output, int numSamples) const;

    // --- set by prepare/release (outside process)
    bool prepared = false;
    double sampleRate = 0.0;
    int numChannels = 1;
    uint32_t irCapacity = 0;  // the longest IR the engine takes
    ConvolutionEngine engine;
    // The engine's two IR sets ([set][channel], in its layout, irChannelRoom channels at most),
    // each as long as the layout of the IR it holds; the one that does not play is empty while
    // there is nothing to build.
    std::array<std::array<IrBuffer, maxSetChannels>, 2> setBuffers;
    std::atomic<size_t> irSetBytes { 0 }, irSourceBytes { 0 };  // getHeapUse's view of them
    IrShaper shaper { curves };
    PreDelay preDelay;                         // the audio thread's, between prepare and release
    uint32_t choiceFade = 1, reshapeFade = 1;  // samples

    // --- audio thread
    bool nonRealtime = false;
    int activeIr = 0;          // the IR choice heard (irChoice)
    bool changeAsked = false;  // the engine changes to `asked`
    ReverbHandOver::Built asked;
    bool updaterWakeDue = false;  // a run's wake-up waits for the end of the call
    GainRamp gains;
    // Silent input samples in a row (isSilent); from the pre-delay's silence span on, a silent
    // chunk skips the gains, the pre-delay and the mix (processChunk).
    uint64_t silentRun = 0;
    uint64_t quietSamples = 0;    // processed so (tests read it)
    bool silenceSkipping = true;  // tests turn it off for a reference render
    alignas (64) static const std::array<float, maxBlockSize> silentBlock;
    using Block = std::array<std::array<float, maxBlockSize>, 2>;
    alignas (64) Block dryBlock {};
    alignas (64) Block wetInput {};
    alignas (64) Block wetOutput {};

    ReverbHandOver handOver;

    // --- the user IR (see setUserIr)
    UserIrSource userIrSource;
    std::atomic<double> userIrCapacitySeconds { maxUserIrSeconds };
    std::atomic<int> irChannelRoom { 0 };  // IR channels per set buffer (0: unprepared)

    // --- updater
    std::array<Slot, 2> slots;
    int playingSlot = 0;  // the slot of the last set built

    // --- diagnostics (tests): written by their owner thread, read anywhere
    std::atomic<uint64_t> rebuilds { 0 };     // updater: reshapes of the playing IR choice
    std::atomic<uint64_t> setSwitches { 0 };  // audio thread: reshaped sets switched in
    std::atomic<uint64_t> irBuilds { 0 };     // updater: new IR choices built
    // Test hook, called by the updater in the middle of a rebuild (null outside tests).
    void (*rebuildHook) (void*) = nullptr;
    void* rebuildHookContext = nullptr;

    // Signalled by the updater after each job; waited on only offline.
    juce::WaitableEvent updaterFinished;
    DspThread& updater;  // sharedUpdater's thread
};
