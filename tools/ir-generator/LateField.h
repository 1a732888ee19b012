#pragma once

#include "MicrophonePair.h"
#include "RoomDecay.h"

#include <functional>
#include <vector>

// The diffuse late field: Gaussian noise for both microphones whose coherence is the pair's
// diffuse-field coherence at every frequency, shaped over time so that at every moment and every
// frequency its power is level(t) * e^(-rate(f) t), rate(f) the room's continuous decay rate
// (RoomDecay). The time shaping is split in two: the decay at 1 kHz as an exact envelope per
// sample, and the difference from it, which changes slowly, as a zero-phase filter per 10.7 ms
// frame (Hann-windowed frames at half overlap, so neighbouring frames' filters crossfade): the
// decay times follow the room's curve without any band edge. The venue's flutter and gallery
// returns are part of the noise before it is shaped, so they take the room's spectrum at their
// moment.
namespace LateField
{
    struct Timing
    {
        double firstArrival;  // s after emission, of the earlier direct sound
        double onsetSample;   // where firstArrival lies in the IR
        double sampleRate;
    };

    // Both channels of the late field over `length` samples. `level` is the power per sample at
    // 1 kHz before its decay (t in s after emission) and `weight` the share the tail has of
    // the IR at t (the image sources have the rest).
    void render (const Venue& venue, const RoomDecay& decay, const std::array<MicrophonePair::Microphone, 2>& pair, const Timing& timing,
                 double level, const std::function<double (double)>& weight, size_t length, std::vector<double> (&channels)[2]);

    // The frequency the exact envelope follows.
    constexpr double envelopeFrequency = 1000.0;
}
