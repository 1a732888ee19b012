#pragma once

#include "engine/DspThread.h"
#include "engine/HandOverTicket.h"
#include "reverb/ConvolutionReverb.h"

#include <array>
#include <atomic>
#include <memory>

// The processor's two reverbs and the audio thread's side of handing a user IR over. One reverb
// plays; the IR file loader (OstrafenUserIrFile) decides where each user IR goes: into the playing
// reverb when it fits there, else into the other one, which it prepares for it while the first
// plays. Either way it publishes one ticket naming the reverb and the IR's number; the audio
// thread takes it at the start of a call, plays that number on that reverb from that call on and,
// for the other reverb, crossfades to it (linearly over fadeSeconds: the dry paths are identical
// and add up to one). It acknowledges once the reverb it left is no longer heard, and wakes the
// loader (in the call's one wake-up batch with the reverbs' own), which releases that reverb and
// hands over a file asked for meanwhile.
//
// Nothing on the audio thread allocates, locks or waits (offline renders excepted, which wait for
// a hand-over the loader has due, so that a bounce starts on the file asked for last).
//
// Threads:
// - the loader's side (prepare, release, prepareIdle, releaseIdle, publish, playingReverb and the
//   ticket's publisher calls): one thread at a time, under the loader's hand-over lock, which the
//   audio thread never takes; prepare and release never during process (the host's contract).
//   The reverb that does not play is the loader's while the ticket is free or withdrawn; the
//   audio thread's from take until acknowledge.
// - process, setNonRealtime: the audio thread.
// - the const queries: any thread (they read the reverbs' own atomics or plain values that only
//   prepare changes).
class OstrafenReverbSwap
{
public:
    using Settings = ConvolutionReverb::Settings;

    static constexpr double fadeSeconds = 0.03;

    // What the audio thread plays from the call that takes it on: user IR number id on reverb.
    struct HandedOver
    {
        int reverb = 0;
        uint32_t id = 0;
    };

    // The reverb whose catalogue and curves the editor reads (every reverb has the same).
    const ConvolutionReverb& first() const noexcept { return reverbs[0]; }

    // --- the loader's side
    // Prepares reverb 0 to play ir as number id (null, 0: none) and frees reverb 1.
    bool prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings, std::shared_ptr<const UserIr> ir,
                  uint32_t id);
    void release();
    bool isPrepared() const noexcept { return prepared; }
    // The reverb that plays; while the ticket is free (the audio thread changes it only between
    // take and acknowledge).
    int playingReverb() const noexcept { return playing.load (std::memory_order_acquire); }
    ConvolutionReverb& reverb (int index) noexcept { return reverbs[(size_t) index]; }
    // Prepares the reverb that does not play for ir as number id, with the session of the last
    // prepare; false (and it holds nothing) when it cannot be prepared.
    bool prepareIdle (std::shared_ptr<const UserIr> ir, uint32_t id, const Settings& settings);
    // Frees the reverb that does not play.
    void releaseIdle();
    HandOverTicket<HandedOver> ticket;
    // The thread the audio thread wakes when it acknowledges a crossfade; set before processing.
    void setLoaderThread (DspThread* thread) noexcept { loaderThread = thread; }
    // The loader has a hand-over due that waits for its thread (a reverb to prepare, or the end
    // of the crossfade under way); offline calls wait for it. Cleared, and loaderRan signalled,
    // once the loader thread has published it or a newer hand-over replaced it.
    std::atomic<bool> handOverDue { false };
    juce::WaitableEvent loaderRan;

    // --- audio thread
    // settings.userIrId non-zero: a user IR file is chosen, and each reverb plays the number it
    // was handed; 0: the venue irIndex.
    void process (const float* const* input, float* const* output, int numSamples, const Settings& settings);
    void setNonRealtime (bool shouldBeNonRealtime);

    // Prepare thread, or any thread while not processing.
    int getNumChannels() const noexcept { return reverbs[(size_t) playing.load (std::memory_order_relaxed)].getNumChannels(); }
    // Both reverbs' heap bytes (the idle one holds none once released).
    size_t getAllocatedBytes() const noexcept { return reverbs[0].getAllocatedBytes() + reverbs[1].getAllocatedBytes(); }

private:
    friend struct OstrafenReverbSwapTestAccess;

    void takeTicket();
    void waitForDueHandOver();

    std::array<ConvolutionReverb, 2> reverbs;

    // --- set by prepare (the loader's side, not during process)
    bool prepared = false;
    double rate = 0.0;
    int maxBlock = 0;
    int channels = 1;
    uint32_t fadeLength = 1;
    DspThread* loaderThread = nullptr;

    // --- audio thread (prepare resets them)
    int active = 0;
    bool fading = false;
    uint32_t fadePosition = 0;
    std::array<uint32_t, 2> numberOf {};  // the user IR number each reverb was handed
    bool offline = false;
    std::array<std::array<float, ConvolutionReverb::maxBlockSize>, 2> incomingOutput {};

    // --- audio thread -> loader (written before acknowledge)
    std::atomic<int> playing { 0 };
    std::atomic<bool> offlineShared { false };  // the audio thread's last setNonRealtime
};
