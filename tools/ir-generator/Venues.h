#pragma once

#include "Spectrum.h"

#include <array>
#include <cstdint>

// The acoustic figures of the six venues: a rectangular room for the image-source model (its
// size and proportions chosen to suit the venue), the source and the listening position (where
// the microphone pair stands, MicrophonePair.h), the design reverberation time per octave band
// (from which RoomDecay makes a continuous curve), and the few features a plain box misses (a dome or vault
// that focuses its first reflection, curved walls, flutter across a narrow section, echoes from
// the far ends of long galleries). VENUES.md explains the choices.

struct GalleryEcho
{
    double delay;   // s after the direct sound
    double level;   // energy relative to the late tail's energy over 50 ms at that time
    double spread;  // s, standard deviation of the smeared return
};

struct Venue
{
    const char* name;
    uint32_t meaningfulLength;                   // samples at 48 kHz, before the 16,384-sample zero tail
    std::array<double, 3> room;                  // x (length), y (width), z (height), m
    std::array<double, 3> source;                // m
    std::array<double, 3> listener;              // centre of the microphone pair, m
    std::array<double, Spectrum::numBands> t60;  // s, 125 Hz ... 8 kHz octaves, air included (RoomDecay)
    double ceilingFocus;                         // gain on the first-order ceiling reflection
    double wallFocus;                            // gain on the first-order side-wall reflections
    double flutterDelay;                         // s; 0 for none
    double flutterGain;
    std::array<GalleryEcho, 5> echoes;  // unused entries have level 0
    uint64_t seed;
};

constexpr int numVenues = 6;
extern const std::array<Venue, numVenues> venues;
