#pragma once

#include "reverb/ConvolutionReverb.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

// The processor's reverb, with room that grows for a long or a true-stereo user IR. A reverb
// holds the user IR it was handed if its buffers have room for it (its length, and its channels:
// a stereo reverb prepared for the venues has two IR channels per set, a true-stereo IR needs
// four); one that does not fit is handed to a second
// reverb, prepared for it in the background (on the thread that hands it over) while the first
// keeps playing. The audio thread then crossfades to the second (linearly, fadeSeconds: the dry
// paths are identical and add up to one) and the first is released in the background. Nothing
// on the audio thread allocates, locks or waits for it.
//
// Threads:
// - prepare, release: the host's prepare thread, never during process.
// - handOver, releaseRetired: any thread but the audio thread (the file loader, a state
//   restore). They take the lock that prepare and release take (the audio thread never does)
//   and may wait, a bounded time, for the audio thread to finish a crossfade.
// - process, setNonRealtime: the audio thread.
// - Hand-overs: readyTicket (release) publishes a prepared second reverb; doneTicket and
//   activeShared (release) say the crossfade to it is over; heldId[k] (release) names the user
//   IR that reverb k holds, after setUserIr.
class OstrafenReverbSwap
{
public:
    using Settings = ConvolutionReverb::Settings;

    static constexpr double fadeSeconds = 0.03;
    // handOver waits at most this long for a crossfade to end (a host that has stopped calling
    // process leaves the old reverb prepared until the next hand-over or prepare).
    static constexpr int swapWaitMilliseconds = 3000;

    // The reverb whose catalogue and curves the editor reads (every reverb has the same).
    const ConvolutionReverb& first() const noexcept { return reverbs[0]; }

    bool prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings);
    void release();

    // Hands ir over as user IR number id, with the settings it will play with; returns once the
    // reverb that will play it holds it (so that the audio thread may be told id). A reverb
    // prepared for it is crossfaded to by the audio thread at its next call.
    void handOver (std::shared_ptr<const UserIr> ir, uint32_t id, const Settings& settings);
    // After a hand-over that prepared the other reverb (and after the audio thread was told the
    // id): waits, a bounded time, for the crossfade and releases the reverb faded out.
    void releaseRetired();

    void process (const float* const* input, float* const* output, int numSamples, const Settings& settings);
    void setNonRealtime (bool shouldBeNonRealtime);

    // Prepare thread, or any thread while not processing.
    bool isPrepared() const noexcept { return reverbs[(size_t) active].isPrepared(); }
    int getNumChannels() const noexcept { return reverbs[(size_t) active].getNumChannels(); }
    // Both reverbs' heap bytes (the idle one holds none once released).
    size_t getAllocatedBytes() const noexcept { return reverbs[0].getAllocatedBytes() + reverbs[1].getAllocatedBytes(); }

private:
    friend struct OstrafenReverbSwapTestAccess;

    uint32_t idFor (int index, uint32_t wanted) const noexcept;
    bool waitForSwap (uint32_t ticket) const;

    std::array<ConvolutionReverb, 2> reverbs;

    // --- under lock (prepare, release, handOver)
    std::mutex lock;
    bool prepared = false;
    double rate = 0.0;
    int maxBlock = 0;
    int channels = 1;
    std::shared_ptr<const UserIr> heldIr;  // the latest handed over
    uint32_t heldIrId = 0;
    uint32_t readyCount = 0;
    int retiring = -1;  // the reverb to release once the crossfade from it is over

    // --- audio thread
    int active = 0;
    bool fading = false;
    uint32_t seenReady = 0;
    uint32_t fadePosition = 0, fadeLength = 1;
    std::array<uint32_t, 2> playedId {};
    std::array<std::array<float, ConvolutionReverb::maxBlockSize>, 2> incomingOutput {};

    // --- hand-overs
    std::atomic<uint32_t> readyTicket { 0 };
    std::atomic<uint32_t> doneTicket { 0 };
    std::atomic<int> activeShared { 0 };
    std::atomic<bool> offline { false };  // the audio thread's last setNonRealtime
    std::array<std::atomic<uint32_t>, 2> heldId {};
};
