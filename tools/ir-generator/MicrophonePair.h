#pragma once

#include "Venues.h"

#include <array>

// The microphone pair every venue is heard through: two subcardioids (0.65 + 0.35 cos theta)
// 40 cm apart across the venue, each turned 45 degrees outwards from the source direction. The
// early sound reaches the two with real differences of time (up to 1.2 ms) and level (the
// patterns, up to about 6 dB for sound from the side); in the diffuse late field their coherence
// is what this pair's is: near 0.9 in the bass, falling through the low hundreds of hertz and
// small above 1 kHz. Left is the microphone on the left when facing the source.
namespace MicrophonePair
{
    using Vec3 = std::array<double, 3>;

    constexpr double spacing = 0.4;      // m
    constexpr double aimDegrees = 45.0;  // each turned outwards
    constexpr double omniPart = 0.65;
    constexpr double directionalPart = 0.35;

    struct Microphone
    {
        Vec3 position;
        Vec3 aim;  // unit vector
    };

    // The pair placed at the venue's listening position, facing its source.
    std::array<Microphone, 2> placedIn (const Venue& venue);

    // Sensitivity of `microphone` to sound arriving from the direction `towardsArrival` (any length).
    double sensitivity (const Microphone& microphone, const Vec3& towardsArrival);

    // The pair's coherence in a diffuse field at `frequency` (real, as the two are mirror
    // images): the integral over all directions of both sensitivities times the phase difference
    // of the spacing, over the integral of one sensitivity squared.
    class DiffuseCoherence
    {
    public:
        DiffuseCoherence();
        double at (double frequency) const;  // linear between points of a fine grid

    private:
        static constexpr int gridPoints = 1024;
        std::array<double, gridPoints + 1> values {};
    };
}
