#pragma once

#include "Venues.h"

#include <array>

// How fast a venue's sound dies away at every frequency: the surfaces' absorption as a smooth
// function of frequency, plus the air's (ISO 9613-1), combined by Eyring's formula
//   T(f) = 0.161 V / (S a(f) + 4 m(f) V),   a = -ln(1 - alpha), the surfaces' mean absorption
// exponent, m the air's energy attenuation per metre.
// The venue's design reverberation times per octave (air included) fix a(f) at the octave
// centres; between them ln a follows a monotone cubic in log frequency, and beyond 125 Hz and
// 8 kHz it stays flat, so that neither the decay times nor anything built from them has an edge
// at any frequency. The image sources lose a(f) per reflection and the late tail decays at the
// same rate, so early and late sound belong to one room.
class RoomDecay
{
public:
    explicit RoomDecay (const Venue& venue);

    double volume() const { return volume_; }
    double surface() const { return surface_; }

    // Energy lost per surface reflection, as the exponent a(f) (energy factor e^-a).
    double absorptionExponent (double frequency) const;

    // Pressure reflection factor of one surface reflection, sqrt(e^-a).
    double reflectionFactor (double frequency) const;

    // Energy decay rate of the late field in 1/s (energy falls as e^(-rate t)): 13.8 / T60.
    double energyDecayRate (double frequency) const;

private:
    double volume_, surface_;
    std::array<double, 7> logCentres {};    // log2 of the octave centres
    std::array<double, 7> logExponents {};  // ln a at them
    std::array<double, 7> slopes {};        // d(ln a) / d(log2 f) at them (Fritsch-Carlson)
};
