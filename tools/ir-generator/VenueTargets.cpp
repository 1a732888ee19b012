#include "VenueTargets.h"

#include "AirAbsorption.h"

#include <cmath>
#include <cstdio>

// Sources of the ranges:
// - ISO 3382-1:2009, Annex A: the figures (T30 and EDT per octave, C80 and D50 as the mean of the
//   500 Hz and 1 kHz octaves, the mid-frequency reverberation time T_mid as the mean of T30 at
//   500 Hz and 1 kHz) and their typical ranges in concert and multi-purpose halls (EDT 1.0 ... 3.0 s,
//   C80 -5 ... +5 dB, D50 0.3 ... 0.7).
// - L. Beranek, Concert Halls and Opera Houses, 2nd ed., Springer 2004: T_mid of concert halls of
//   10,000 ... 25,000 m3 (about 1.2 ... 2.2 s) and the bass ratio of good halls (1.0 ... 1.45).
// - M. Barron and L.-J. Lee, Energy relations in concert auditoriums I, J. Acoust. Soc. Am. 84
//   (1988): the revised theory, which predicts C80 and D50 from the volume, the reverberation time
//   and the source distance; measured rooms scatter about 2 dB (C80) and 0.1 (D50) around it.
// - A. P. O. Carvalho, measurements in 41 churches of stone and masonry (ASA 129th meeting, 1995,
//   and his thesis, Porto 1994): mid-frequency reverberation of about 2 ... 5 s in halls of a few
//   thousand to some tens of thousands of m3, with a bass ratio near 1 (stone absorbs little at any
//   frequency).
// - J. Kang, Acoustics of Long Spaces, Thomas Telford 2002: long, narrow hard enclosures (tunnels,
//   corridors) reverberate for about 1 ... 2 s in their mid frequencies, their decays straight
//   where the receiver is far from the ends.
// - ISO 9613-1: air alone bounds the reverberation at high frequencies (T <= 0.161 / (4 m), m the
//   air's energy attenuation per metre; 1.7 s at 8 kHz, 0.48 s at 16 kHz at 20 degrees C, 50 % RH),
//   which in rooms of these sizes makes T30 at 16 kHz at most about 0.6 of T30 at 8 kHz.
namespace
{
    using VenueTargets::Range;

    // T_mid of each venue, by its kind and size (sources above).
    constexpr Range midReverberation[numVenues] = {
        { 1.2, 2.2 },  // concert hall, 12,900 m3 (Beranek)
        { 2.5, 5.0 },  // stone vestibule with vaults, 5,500 m3 (Carvalho's stone halls)
        { 2.0, 4.0 },  // domed hall, 32,000 m3, stone and plaster (Carvalho's larger halls)
        { 1.4, 2.6 },  // assembly hall with seating and wood, 9,200 m3 (Beranek, multi-purpose halls)
        { 2.0, 4.0 },  // cellular masonry building, a hall of 9,700 m3 (Carvalho's stone halls)
        { 0.8, 2.0 },  // tunnel in rock, 2 m by 2.2 m (Kang)
    };
    constexpr Range concertBassRatio { 1.0, 1.45 };   // Beranek
    constexpr Range masonryBassRatio { 0.95, 1.35 };  // Carvalho: hard surfaces, near 1
    constexpr bool isConcertKind[numVenues] = { true, false, false, true, false, false };

    // Each octave's T30 relative to T_mid: wider at the ends, where rooms differ most (the bass
    // ratio and the air above bound them further).
    constexpr Range octaveShape[Figures::numOctaves] = { { 0.95, 1.6 }, { 0.95, 1.4 },  { 0.9, 1.1 }, { 0.9, 1.1 },
                                                         { 0.7, 1.05 }, { 0.45, 0.95 }, { 0.25, 0.8 } };
    // EDT is close to T in a diffuse room and moves by some 10 % from seat to seat (Barron and Lee).
    constexpr Range edtOverT30 { 0.75, 1.15 };
    constexpr Range ratio16kTo8k { 0.2, 0.6 };   // air (ISO 9613-1)
    constexpr double largestBend = 0.1;          // ln T30 between neighbouring third-octaves, above 500 Hz
    constexpr double largestSpectrumStep = 2.0;  // dB, late field, 1 ... 16 kHz
    constexpr double largestT30OverT20 = 1.1;    // a straight decay
    constexpr Range c80Scatter { -2.0, 2.0 };    // dB about the revised theory
    constexpr Range d50Scatter { -0.1, 0.1 };

    double reverberationLimitOfAir (double frequency)
    {
        return 0.161 / (4.0 * AirAbsorption::intensityPerMetre (frequency));
    }

    // Barron's revised theory: early energy up to `seconds` after the direct sound (which is
    // included), relative to the late energy after it, for a room of `volume` m3 reverberating
    // for `t` s heard `distance` m from the source.
    void revisedTheory (double volume, double t, double distance, double seconds, double& early, double& late)
    {
        const double direct = 100.0 / (distance * distance);
        const double reflected = 31200.0 * t / volume * std::exp (-0.04 * distance / t);
        const double remaining = std::exp (-13.82 * seconds / t);
        early = direct + reflected * (1.0 - remaining);
        late = reflected * remaining;
    }
}

std::vector<VenueTargets::Check> VenueTargets::checksFor (int index, const Figures::VenueFigures& figures)
{
    const auto& venue = venues[static_cast<size_t> (index)];
    const double volume = venue.room[0] * venue.room[1] * venue.room[2];
    const double dx = venue.source[0] - venue.listener[0], dy = venue.source[1] - venue.listener[1],
                 dz = venue.source[2] - venue.listener[2];
    const double distance = std::sqrt (dx * dx + dy * dy + dz * dz);
    const double tMid = 0.5 * (figures.t30[2] + figures.t30[3]);

    std::vector<Check> checks;
    checks.push_back ({ "T_mid s", tMid, midReverberation[index] });
    char name[64];
    for (int band = 0; band < Figures::numOctaves; ++band)
    {
        const auto b = static_cast<size_t> (band);
        const double centre = Figures::octaveCentre (band);
        const double airLimit = reverberationLimitOfAir (centre);
        std::snprintf (name, sizeof (name), "T30 %g Hz s", centre);
        checks.push_back ({ name, figures.t30[b], { octaveShape[b].low * tMid, std::min (octaveShape[b].high * tMid, airLimit) } });
        std::snprintf (name, sizeof (name), "EDT %g Hz s", centre);
        checks.push_back ({ name, figures.edt[b], { edtOverT30.low * figures.t30[b], edtOverT30.high * figures.t30[b] } });
    }
    double early = 0.0, late = 0.0;
    revisedTheory (volume, tMid, distance, 0.08, early, late);
    const double c80 = 10.0 * std::log10 (early / late);
    checks.push_back ({ "C80 dB", figures.c80, { c80 + c80Scatter.low, c80 + c80Scatter.high } });
    revisedTheory (volume, tMid, distance, 0.05, early, late);
    const double d50 = early / (early + late);
    checks.push_back ({ "D50", figures.d50, { std::max (0.0, d50 + d50Scatter.low), std::min (1.0, d50 + d50Scatter.high) } });
    checks.push_back ({ "bass ratio", figures.bassRatio, isConcertKind[index] ? concertBassRatio : masonryBassRatio });
    checks.push_back ({ "T30 16k / 8k", figures.t30Ratio16kTo8k(), ratio16kTo8k });
    checks.push_back ({ "ln T30 bend >500 Hz", figures.largestBendAbove500(), { 0.0, largestBend } });
    checks.push_back ({ "late spectrum step dB", figures.largestSpectrumStepFrom1k(), { 0.0, largestSpectrumStep } });
    checks.push_back ({ "T30 / T20", figures.largestT30OverT20(), { 0.0, largestT30OverT20 } });
    return checks;
}

int VenueTargets::printChecks (const char* title, const std::vector<Check>& checks)
{
    std::printf ("%s\n", title);
    int outside = 0;
    for (const auto& check : checks)
    {
        std::printf ("  %-24s %8.3f   in %.3f ... %.3f%s\n", check.figure.c_str(), check.value, check.range.low, check.range.high,
                     check.holds() ? "" : "   OUT OF RANGE");
        outside += check.holds() ? 0 : 1;
    }
    return outside;
}
