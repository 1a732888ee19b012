#pragma once

#include "Venues.h"

#include <vector>

// Synthesises one venue's stereo IR at 48 kHz as the venue's microphone pair (MicrophonePair.h)
// would record it: the direct sound and early reflections from an image-source model of the
// venue's rectangular room (EarlyField.h), crossfading into a diffuse late field (LateField.h),
// both decaying at every frequency at the rate of one continuous curve (RoomDecay.h). Returns the
// meaningful part only (no zero tail), peak-normalised to 0.5. Called on the generator's one
// thread.
struct StereoIr
{
    std::vector<float> left;
    std::vector<float> right;
};

constexpr double generatorSampleRate = 48000.0;

StereoIr synthesiseVenue (const Venue& venue);
