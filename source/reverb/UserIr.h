#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// An impulse response that the user brought (an IR file's samples, as read), at its own rate.
// The reverb prepares it exactly as a built-in venue: the same rate conversion, level
// normalisation, decay and colour shaping and reversal.
//
// Channels: 1 (both sides play channel 0), 2 (left to left, right to right) or trueStereoChannels
// (true stereo, in this order: left to left, left to right, right to left, right to right).
//
// Threads: built on any thread, then never changed: whoever holds it may read it from any thread
// (the reverb's updater reads it while building the IR, the editor while drawing it).
struct UserIr
{
    static constexpr int trueStereoChannels = 4;
    static constexpr int maxChannels = trueStereoChannels;

    double sampleRate = 48000.0;
    int numChannels = 0;
    // The samples of each channel, all of one length; channels past numChannels are empty.
    std::array<std::vector<float>, maxChannels> channels;

    uint32_t length() const noexcept { return static_cast<uint32_t> (channels[0].size()); }
    bool isTrueStereo() const noexcept { return numChannels == trueStereoChannels; }
    // Channel c as a side of a stereo IR: a mono IR gives channel 0 to both sides. (Not for a
    // true-stereo IR, whose channels are paths, not sides.)
    const float* side (int c) const noexcept { return channels[static_cast<size_t> (c < numChannels ? c : 0)].data(); }
};
