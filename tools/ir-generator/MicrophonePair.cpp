/*
 * Places the two microphones at a venue's listener position and gives their direction-dependent
 * sensitivity. DiffuseCoherence integrates the product of both sensitivities over a sphere of
 * arrival directions once, on a frequency grid up to 24 kHz. at() interpolates that table for the
 * late field's noise mixing.
 */
#include "MicrophonePair.h"

#include "AirAbsorption.h"

#include <algorithm>
#include <cmath>

namespace
{
    using MicrophonePair::Vec3;

    constexpr double pi = 3.141592653589793;
    constexpr int sphereDirections = 4000;  // evenly spread over the sphere (Fibonacci lattice)
    constexpr double gridTop = 24000.0;     // Hz, Nyquist of the generator

    double dot (const Vec3& a, const Vec3& b)
    {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }
}

std::array<MicrophonePair::Microphone, 2> MicrophonePair::placedIn (const Venue& venue)
{
    Vec3 forward { venue.source[0] - venue.listener[0], venue.source[1] - venue.listener[1], 0.0 };
    const double length = std::sqrt (dot (forward, forward));
    // Horizontal unit vector from listener to source; any height difference is ignored.
    forward = { forward[0] / length, forward[1] / length, 0.0 };
    const Vec3 right { forward[1], -forward[0], 0.0 };  // forward x up
    const double aim = aimDegrees * pi / 180.0;
    std::array<Microphone, 2> pair {};
    for (size_t i = 0; i < 2; ++i)
    {
        const double side = i == 0 ? -1.0 : 1.0;
        for (size_t axis = 0; axis < 3; ++axis)
        {
            // Microphone 0 sits half the spacing left of the listener and microphone 1 right, each
            // turned aimDegrees outward. The aim stays unit length because forward and right are
            // orthonormal.
            pair[i].position[axis] = venue.listener[axis] + side * 0.5 * spacing * right[axis];
            pair[i].aim[axis] = std::cos (aim) * forward[axis] + side * std::sin (aim) * right[axis];
        }
    }
    return pair;
}

double MicrophonePair::sensitivity (const Microphone& microphone, const Vec3& towardsArrival)
{
    // Omni part plus directional part times the cosine between aim and arrival. Only the arrival
    // vector is normalised here, so the aim must be unit length.
    return omniPart + directionalPart * dot (microphone.aim, towardsArrival) / std::sqrt (dot (towardsArrival, towardsArrival));
}

MicrophonePair::DiffuseCoherence::DiffuseCoherence()
{
    // The pair on the x axis facing y; only relative geometry matters.
    const double aim = aimDegrees * pi / 180.0;
    const Microphone left { { -0.5 * spacing, 0.0, 0.0 }, { -std::sin (aim), std::cos (aim), 0.0 } };
    const Microphone right { { 0.5 * spacing, 0.0, 0.0 }, { std::sin (aim), std::cos (aim), 0.0 } };
    std::array<double, sphereDirections> product {}, pathDifference {};
    double power = 0.0;
    const double goldenAngle = pi * (3.0 - std::sqrt (5.0));
    for (int d = 0; d < sphereDirections; ++d)
    {
        // Fibonacci lattice: z steps evenly through (-1, 1) while the azimuth turns by the golden
        // angle, so each point covers about equal area.
        const double z = 1.0 - (2.0 * d + 1.0) / sphereDirections;
        const double radius = std::sqrt (1.0 - z * z);
        const Vec3 direction { radius * std::cos (goldenAngle * d), radius * std::sin (goldenAngle * d), z };
        const auto index = static_cast<size_t> (d);
        product[index] = sensitivity (left, direction) * sensitivity (right, direction);
        // With the pair on the x axis, a plane wave from this direction travels spacing * x
        // farther to one microphone than the other.
        pathDifference[index] = spacing * direction[0];
        // Only the left microphone's power is summed, since the right one is its mirror image.
        power += sensitivity (left, direction) * sensitivity (left, direction);
    }
    for (int point = 0; point <= gridPoints; ++point)
    {
        const double k = 2.0 * pi * gridTop * point / gridPoints / AirAbsorption::speedOfSound;
        double sum = 0.0;
        for (size_t d = 0; d < product.size(); ++d)
            sum += product[d] * std::cos (k * pathDifference[d]);
        // The coherence is the sensitivity-weighted mean of cos(k * path difference) over the
        // sphere.
        values[static_cast<size_t> (point)] = sum / power;
    }
}

double MicrophonePair::DiffuseCoherence::at (double frequency) const
{
    const double position = std::clamp (frequency / gridTop, 0.0, 1.0) * gridPoints;
    // Frequencies clamp to 0 ... 24 kHz. Capping below at gridPoints - 1 lets the top frequency
    // take fraction 1 of the last interval.
    const auto below = std::min (static_cast<size_t> (position), static_cast<size_t> (gridPoints - 1));
    const double fraction = position - static_cast<double> (below);
    return values[below] + fraction * (values[below + 1] - values[below]);
}
