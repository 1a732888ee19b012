#pragma once

#include "reverb/IrBuffer.h"
#include "reverb/UserIr.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The reverb's hold on the user's IR, and its preparation up to the shaper: converted to the
// session's rate with the venues' converter and brought to the venues' level by IrLevel from its
// energy per second at its own rate, exactly as a venue is.
//
// What a reverb of numChannels channels (1 or 2) with room for roomChannels IR channels plays of
// it (setChannelsFor): a mono or stereo IR, numChannels sides; a true-stereo IR, its four paths
// when the reverb is stereo with room for them, else what a mono input fed to both sides gives
// on the left output (left to left plus right to left) in a mono reverb, as a stereo IR's left
// side is what a mono reverb plays of it, or the direct paths (left to left, right to right) in
// a stereo reverb without room. Each is normalised on what is played.
//
// Threads: set and get from any thread except the audio thread; the lock is taken only by the
// thread handing over a new IR and by the reverb's updater while it takes a reference, never by
// the audio thread, so a plain mutex is enough. The held IR is immutable; the last reference may
// be dropped on either of those threads.
class UserIrSource
{
public:
    static constexpr int maxSetChannels = UserIr::trueStereoChannels;
    using Channels = std::array<IrBuffer, maxSetChannels>;
    using Sources = std::array<const float*, maxSetChannels>;

    void set (std::shared_ptr<const UserIr> ir);
    std::shared_ptr<const UserIr> get() const;

    // Samples per channel that prepare writes for ir at sessionRate: its converted length, at
    // least minimumLength, at most capacity.
    static uint32_t preparedLength (const UserIr& ir, double sessionRate, uint32_t minimumLength, uint32_t capacity);

    // The IR channels a reverb of numChannels with room for roomChannels plays of ir (see above).
    static int setChannelsFor (const UserIr& ir, int numChannels, int roomChannels);

    // Writes the setChannelsFor channels of ir, converted to sessionRate, into output (sized to
    // preparedLength), padded with zeros up to preparedLength; returns the level gain that the
    // shaper applies. Leaves output empty when memory is short.
    static float prepare (const UserIr& ir, double sessionRate, int numChannels, int roomChannels, uint32_t minimumLength,
                          uint32_t capacity, Channels& output);
    // When prepare would only copy ir's channels (its rate is the session's, it is at least
    // minimumLength long and no channels are mixed): true, with those channels of its own in
    // sources (cut at preparedLength, they are then the source) and the level gain in gain.
    static bool playsInPlace (const UserIr& ir, double sessionRate, int numChannels, int roomChannels, uint32_t minimumLength,
                              Sources& sources, float& gain);

private:
    mutable std::mutex lock;
    std::shared_ptr<const UserIr> current;
};
