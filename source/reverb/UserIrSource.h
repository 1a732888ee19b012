#pragma once

#include "reverb/IrBuffer.h"
#include "reverb/UserIr.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

// The reverb's hold on the user's IR, and its preparation up to the shaper: converted to the
// session's rate with the venues' converter and normalised by IrLevel at the IR's own rate,
// exactly as a venue is.
//
// Threads: set and get from any thread except the audio thread; the lock is taken only by the
// thread handing over a new IR and by the reverb's updater while it takes a reference, never by
// the audio thread, so a plain mutex is enough. The held IR is immutable; the last reference may
// be dropped on either of those threads.
class UserIrSource
{
public:
    void set (std::shared_ptr<const UserIr> ir);
    std::shared_ptr<const UserIr> get() const;

    // Samples per channel that prepare writes for ir at sessionRate: its converted length, at
    // least minimumLength, at most capacity.
    static uint32_t preparedLength (const UserIr& ir, double sessionRate, uint32_t minimumLength, uint32_t capacity);

    // Writes the first numChannels sides of ir, converted to sessionRate, into output (sized to
    // preparedLength), padded with zeros up to preparedLength; returns the level gain that the
    // shaper applies (levelGain).
    // Leaves output empty when memory is short.
    static float prepare (const UserIr& ir, double sessionRate, int numChannels, uint32_t minimumLength, uint32_t capacity,
                          std::array<IrBuffer, 2>& output);
    // True when prepare would only copy ir (its rate is the session's and it is at least
    // minimumLength long): its own samples, cut at preparedLength, are then the source.
    static bool playsAsItIs (const UserIr& ir, double sessionRate, uint32_t minimumLength) noexcept
    {
        return ir.sampleRate == sessionRate && ir.length() >= minimumLength;
    }
    // The level gain the shaper applies to ir at sessionRate: normalised at the IR's own rate, as
    // a venue is (see IrLevel).
    static float levelGain (const UserIr& ir, double sessionRate, int numChannels);

private:
    mutable std::mutex lock;
    std::shared_ptr<const UserIr> current;
};
