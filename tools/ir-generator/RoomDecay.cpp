/*
 * Turns a venue's seven octave reverberation times, 125 Hz to 8 kHz, into one smooth
 * surface-absorption curve and answers frequency queries from it. The constructor solves the decay
 * formula for the exponent at each centre, keeps it as a logarithm and sets monotone slopes.
 * absorptionExponent interpolates those values, and reflectionFactor and energyDecayRate both
 * build on it, so images and tail share one curve.
 */
#include "RoomDecay.h"

#include "AirAbsorption.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    constexpr double sabineConstant = 0.161;            // s/m: 24 ln 10 / c
    constexpr double decayPerT60 = 13.815510557964274;  // ln 10^6
    constexpr double smallestExponent = 0.005;          // a surface that absorbs less is not built
    constexpr double lowestCentre = 125.0;
}

RoomDecay::RoomDecay (const Venue& venue)
{
    const auto& r = venue.room;
    volume_ = r[0] * r[1] * r[2];
    surface_ = 2.0 * (r[0] * r[1] + r[0] * r[2] + r[1] * r[2]);
    const size_t count = logCentres.size();
    for (size_t band = 0; band < count; ++band)
    {
        const double centre = lowestCentre * std::pow (2.0, static_cast<double> (band));
        const double airTerm = 4.0 * AirAbsorption::intensityPerMetre (centre) * volume_;
        // Solves T = 0.161 V / (S a + 4 m V) for a; when the air term alone exceeds 0.161 V / T, a
        // would be negative, hence the floor below.
        double exponent = (sabineConstant * volume_ / venue.t60[band] - airTerm) / surface_;
        if (exponent < smallestExponent)
        {
            std::fprintf (stderr, "%s: %g Hz reverberation limited by the air\n", venue.name, centre);
            exponent = smallestExponent;
        }
        logCentres[band] = std::log2 (centre);
        logExponents[band] = std::log (exponent);
    }
    // Monotone cubic Hermite slopes: no overshoot between the anchors, so no bump in T(f).
    std::array<double, 7> secants {};
    for (size_t band = 0; band + 1 < count; ++band)
        secants[band] = logExponents[band + 1] - logExponents[band];
    slopes[0] = secants[0];
    slopes[count - 1] = secants[count - 2];
    for (size_t band = 1; band + 1 < count; ++band)
        slopes[band] = secants[band - 1] * secants[band] <= 0.0 ? 0.0 : 2.0 / (1.0 / secants[band - 1] + 1.0 / secants[band]);
    // Flat beyond the ends: the end slopes ease to zero.
    slopes[0] = 0.0;
    slopes[count - 1] = 0.0;
}

double RoomDecay::absorptionExponent (double frequency) const
{
    // Frequencies under 1 Hz, including zero and negative values, are read as 1 Hz so that log2
    // stays finite.
    const double x = std::log2 (std::max (frequency, 1.0));
    if (x <= logCentres.front())
        return std::exp (logExponents.front());
    if (x >= logCentres.back())
        return std::exp (logExponents.back());
    size_t band = 0;
    // The clamps above keep x inside the anchors, so band + 1 never passes the last one.
    while (x > logCentres[band + 1])
        ++band;
    const double t = x - logCentres[band];  // octaves: the anchors are one apart
    const double t2 = t * t, t3 = t2 * t;
    // Hermite basis on one octave: t = 0 gives the lower anchor and t = 1 the upper, with the
    // stored slopes as derivatives; e.g. 1414 Hz gives band 3 and t of about 0.5.
    const double value = (2 * t3 - 3 * t2 + 1) * logExponents[band] + (t3 - 2 * t2 + t) * slopes[band]
                         + (-2 * t3 + 3 * t2) * logExponents[band + 1] + (t3 - t2) * slopes[band + 1];
    return std::exp (value);
}

double RoomDecay::reflectionFactor (double frequency) const
{
    // Pressure is the square root of energy, so e^-a becomes e^(-a/2).
    return std::exp (-0.5 * absorptionExponent (frequency));
}

double RoomDecay::energyDecayRate (double frequency) const
{
    // At an octave centre this returns the venue's own T60 unless its exponent was floored; the
    // rate is ln 10^6 / T60, e.g. 6.9 per second for 2 s.
    const double t60 = sabineConstant * volume_
                       / (surface_ * absorptionExponent (frequency) + 4.0 * AirAbsorption::intensityPerMetre (frequency) * volume_);
    return decayPerT60 / t60;
}
