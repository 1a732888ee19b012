#pragma once

#include "engine/ConvolutionEngine.h"
#include "engine/DspThread.h"
#include "reverb/IrCatalogue.h"
#include "reverb/IrShaper.h"
#include "reverb/PreDelay.h"
#include "reverb/ReverbCurves.h"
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
// Two crossfade slots each hold an engine; they share two set buffers (each channel holds an IR
// in the engines' layout: time-domain head and partition spectra) plus the engines' null set,
// which is silence. One slot plays and selects one buffer; the other buffer is its spare. Decay
// and colour changes are rebuilt by the updater into the spare (shaped in the time domain
// straight into it, then laid out in place) and switched in by the audio thread, until a rebuild
// would change nothing. On a new IR the background thread "IrUpdater" resets the other slot onto
// the null set, so that it is fed the input from the request on, then lends it the spare: the new
// IR is built there and switched to, left to settle and crossfaded in. Once the change is over,
// the outgoing slot drops its IR and its buffer becomes the new playing slot's spare.
//
// Threads and ownership:
// - prepare, release and the destructor: the host's prepare/release thread, never during
//   process. They stop the updater before they touch anything it uses and start it again last.
// - process and setNonRealtime: the audio thread. It owns the gain ramp, the scratch blocks, the
//   change and rebuild hand-over state and every call to an engine's process, requestIrSet and
//   setNonRealtime.
// - the updater owns the shaper, each slot's IR source and setBuffer map, and every engine call
//   that repoints or lays out sets (setIr, prepareIrSet, setUnselectedIrSet); the idle slot's
//   engine from a changeTicket until its fedTicket (the audio thread does not process that slot
//   meanwhile) and after a doneTicket; and the buffer that no processed engine selects: the
//   playing slot's spare, lent to the incoming slot from the moment every published rebuild has
//   been switched in (rebuildAcknowledged) until readyTicket.
// - Hand-overs (all atomics; release on publish, acquire on read):
//   audio -> updater: postedDecay/postedColor; changeTarget/changeSlot then changeTicket (a new
//     IR for the idle slot); activeSlotShared then doneTicket (a change has ended);
//     rebuildAcknowledged (the rebuilt set is selected); workRequested (then a wake-up, only
//     when something changed: offline at once, in real time at the end of the call).
//   updater -> audio: fedTicket (the idle slot plays the null set and may be fed);
//     readySet then readyTicket (the new IR is in that set); rebuildSlot/rebuildSet then
//     rebuildTicket (a rebuilt set to switch to); workDone (offline waits only).
// - irCatalogue and curves are read-only after construction: any thread.
// - setUserIr and getUserIrCapacitySeconds: any thread but the audio thread (the user IR is
//   held by UserIrSource, whose lock the audio thread never takes; the updater reads it).
class ConvolutionReverb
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
    // The updater's nice level: behind an ordinary audio thread and the stage workers, whose
    // blocks have deadlines; an IR build only has to be done before it is heard.
    static constexpr int updaterNiceLevel = 5;
    // The longest user IR, in seconds at its own rate.
    static constexpr double maxUserIrSeconds = 30.0;
    // The equal-power crossfade between the outgoing and the incoming slot.
    static constexpr double crossfadeSeconds = 0.03;

    ConvolutionReverb();
    ~ConvolutionReverb();  // releases
    ConvolutionReverb (const ConvolutionReverb&) = delete;
    ConvolutionReverb& operator= (const ConvolutionReverb&) = delete;

    static bool isSupportedRate (double sampleRate);
    // Non-finite values become the nearest end (infinities) or the default (NaN); the rest are
    // clamped into range.
    static Settings sanitise (const Settings& settings);

    // Prepare thread. Allocates the buffers for the longest built-in IR at this rate, prepares both
    // engines with the largest power of two <= maxBlockSize (clamped 16 ... 8192) as internal
    // block and maxBlockSize as the longest call (which decides the stages that run on workers),
    // builds the IR for `settings` so that the first block already reverberates and starts the
    // updater. numChannels is clamped to 1 ... 2.
    // Returns false (unprepared, pass-through) for an unsupported rate. Safe to call again at any
    // time outside process.
    bool prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings);
    // Stops the updater and the engines and frees the buffers. Safe when not prepared.
    void release();

    // Audio thread. input: the prepared number of channels (one before any prepare) of numSamples
    // samples; output: as many writable channels. Input and output must not overlap. Unprepared:
    // the input is copied through.
    void process (const float* const* input, float* const* output, int numSamples, const Settings& settings);

    // Offline rendering: the audio thread then waits for the updater and the engines at fixed
    // points, so that a render is exact and repeatable. Audio thread, or before processing starts.
    void setNonRealtime (bool shouldBeNonRealtime);

    // Prepare thread, or any thread while the object is not processing.
    bool isPrepared() const noexcept { return prepared; }
    int getNumChannels() const noexcept { return numChannels; }
    // Heap bytes held for the audio: both engines, the two set buffers, the rate-converted IRs,
    // the user IR and the pre-delay.
    size_t getAllocatedBytes() const noexcept;

    // Hands over the user's IR (null: none), which Settings::userIrId then plays: it is prepared
    // on the updater while the current IR plays, then crossfaded in. prepare sizes the buffers
    // for the IR held then; a longer one handed over later than getUserIrCapacitySeconds is cut
    // there, so callers refuse it. Any thread but the audio thread.
    void setUserIr (std::shared_ptr<const UserIr> ir) { userIrSource.set (std::move (ir)); }
    // The longest user IR (in seconds after conversion to the session's rate) that the prepared
    // buffers hold; unprepared, maxUserIrSeconds (prepare makes room for the held IR). Any thread.
    double getUserIrCapacitySeconds() const noexcept { return userIrCapacitySeconds.load (std::memory_order_relaxed); }

    // The six built-in IRs; read-only.
    const IrCatalogue irCatalogue;
    // The parameter curves; read-only.
    const ReverbCurves curves;

private:
    friend struct ConvolutionReverbTestAccess;

    static constexpr int noBuffer = -1;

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

    // One crossfade slot.
    struct Slot
    {
        ConvolutionEngine engine;
        // Updater-owned: the set buffer each engine set points at (noBuffer: the null set).
        std::array<int, 2> setBuffer { noBuffer, noBuffer };
        // Updater-owned: the IR choice the slot was built for, before shaping.
        int irIndex = -1;
        bool reversed = false;
        std::array<const float*, 2> source {};
        std::shared_ptr<const UserIr> userIr;         // a user choice's IR, taken when the slot is fed
        std::array<std::vector<float>, 2> converted;  // the rate-converted IR (non-native rates)
        float sourceGain = 1.0f;
        uint32_t irLength = 0;
    };

    enum class Change : uint8_t
    {
        none,          // one slot plays
        awaitingFeed,  // the updater is resetting the idle slot
        feeding,       // the idle slot is fed (silent set) while its IR is built
        switching,     // its new set is requested
        settling,      // its new set is selected; waiting until only it contributes
        fading         // equal-power crossfade to it
    };

    // Samples per channel of the prepared IR of a choice (the updater's, or prepare's); a user
    // choice's from userIr.
    uint32_t preparedIrLength (int choice, const UserIr* userIr = nullptr) const;
    void loadSource (Slot& slot, int choice);
    std::array<const float*, 2> bufferChannels (int buffer) const;
    void shapeInto (Slot& slot, int buffer);
    void updaterJob();
    void feedIncomingSlot (uint32_t ticket);
    void buildIncomingSlot (uint32_t ticket);
    void takeOverSpareBuffer();
    void rebuildActiveSlot();

    void processChunk (const float* const* input, float* const* output, int numSamples, const Settings& settings, WakeBatch& wakeUps);
    void startOfBlock (const Settings& settings, uint32_t numSamples);
    // Asks for an updater run at the next block start (where publishWorkRequest sends it).
    void requestWork() noexcept;
    // Publishes a requested run: offline the updater is woken at once, in real time at the end
    // of the call.
    void publishWorkRequest() noexcept;
    void waitForUpdater();
    void startChange (int irIndex);
    void acknowledgeRebuild() noexcept;
    void applyGains (const float* const* input, int numSamples, float dryTarget, float wetTarget);
    void mixWet (int numSamples);
    void passThrough (const float* const* input, float* const* output, int numSamples) const;

    // --- set by prepare/release (outside process)
    bool prepared = false;
    double sampleRate = 0.0;
    int numChannels = 1;
    uint32_t bufferLength = 0;  // floats per channel of a set buffer
    uint32_t irCapacity = 0;    // the longest IR the engines and buffers take
    std::array<Slot, 2> slots;
    // The two set buffers ([buffer][channel], in the engines' layout) that the slots share.
    std::array<std::array<std::vector<float>, 2>, 2> setBuffers;
    IrShaper shaper { curves };
    PreDelay preDelay;  // the audio thread's, between prepare and release

    // --- audio thread
    bool nonRealtime = false;
    int activeSlot = 0;
    int activeIr = 0;  // IR choices (irChoice)
    Change change = Change::none;
    int changeIr = 0;
    uint32_t changeTicketValue = 0;
    uint8_t incomingSet = 0;
    uint32_t settleRemaining = 0;
    uint32_t fadePosition = 0;
    uint32_t fadeLength = 1;
    // The crossfade's gains per fade position, made at prepare (the audio thread reads them).
    std::vector<float> fadeOutGains, fadeInGains;
    uint32_t rebuildSeen = 0;
    bool rebuildWaiting = false;
    uint8_t rebuildWaitingSet = 0;
    uint32_t workRequestCount = 0;
    bool wakePending = false;     // a run is asked for and not yet published
    bool updaterWakeDue = false;  // a published run's wake-up waits for the end of the call
    float lastPostedDecay = 0.0f;
    float lastPostedColor = 0.0f;
    // The gain ramp: linear inside 16-sample segments, one smoothing step per segment.
    static constexpr uint32_t segmentLength = 16;
    float gainSmoothing = 0.0f;
    float dryGain = 0.0f, wetGain = 0.0f;          // at the current segment's start
    float nextDryGain = 0.0f, nextWetGain = 0.0f;  // at its end
    float dryStep = 0.0f, wetStep = 0.0f;
    float dryNow = 0.0f, wetNow = 0.0f;
    uint32_t segmentPosition = 0;
    using Block = std::array<std::array<float, maxBlockSize>, 2>;
    alignas (64) Block dryBlock {};
    alignas (64) Block wetInput {};
    alignas (64) Block wetActive {};
    alignas (64) Block wetIncoming {};

    // --- hand-overs (see above)
    std::atomic<float> postedDecay { 1.0f };
    std::atomic<float> postedColor { 0.0f };
    std::atomic<int> changeTarget { 0 };
    std::atomic<int> changeSlot { 1 };
    std::atomic<uint32_t> changeTicket { 0 };
    std::atomic<uint32_t> fedTicket { 0 };
    std::atomic<uint8_t> readySet { 0 };
    std::atomic<uint32_t> readyTicket { 0 };
    std::atomic<int> activeSlotShared { 0 };
    std::atomic<uint32_t> doneTicket { 0 };
    std::atomic<int> rebuildSlot { 0 };
    std::atomic<uint8_t> rebuildSet { 0 };
    std::atomic<uint32_t> rebuildTicket { 0 };
    std::atomic<uint32_t> rebuildAcknowledged { 0 };
    std::atomic<uint32_t> workRequested { 0 };
    std::atomic<uint32_t> workDone { 0 };

    // --- the user IR (see setUserIr)
    UserIrSource userIrSource;
    std::atomic<double> userIrCapacitySeconds { maxUserIrSeconds };

    // --- updater
    uint32_t updaterTicket = 0;
    bool incomingBuildDue = false;  // the incoming slot is fed but has no IR buffer yet
    uint32_t rebuildCount = 0;      // published rebuilds

    // --- diagnostics (tests): written by their owner thread, read anywhere
    std::atomic<uint64_t> rebuilds { 0 };     // updater: rebuilds of the playing slot
    std::atomic<uint64_t> setSwitches { 0 };  // audio thread: rebuilt sets switched in
    std::atomic<uint64_t> irBuilds { 0 };     // updater: IRs built for an incoming slot
    // Test hook, called by the updater in the middle of a rebuild (null outside tests).
    void (*rebuildHook) (void*) = nullptr;
    void* rebuildHookContext = nullptr;

    // Signalled by the updater after each job; waited on only offline.
    juce::WaitableEvent updaterFinished;
    DspThread updater;
};
