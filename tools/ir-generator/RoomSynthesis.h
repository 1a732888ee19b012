#pragma once

#include "Venues.h"

#include <vector>

// Synthesises one venue's stereo IR at 48 kHz: the direct sound and early reflections from an
// image-source model of the venue's rectangular room heard by two spaced, slightly directional
// receivers, crossfading into a late tail of decorrelated Gaussian noise whose energy decays at
// each octave band's own rate from the level the image density predicts. Returns the meaningful
// part only (no zero tail), peak-normalised to 0.5.
struct StereoIr
{
    std::vector<float> left;
    std::vector<float> right;
};

constexpr double generatorSampleRate = 48000.0;

StereoIr synthesiseVenue (const Venue& venue);
