#pragma once

#include "Measurement.h"

#include <array>

// A venue's room-acoustic figures as ISO 3382-1 defines them, measured on a stored IR the way an
// acoustician measures a room: each channel is band-filtered (zero-phase masks in the frequency
// domain), its energy integrated backwards from the end (Schroeder), and the decay curve fitted
// by least squares: T30 over -5 ... -35 dB, T20 over -5 ... -25 dB, EDT over 0 ... -10 dB, each
// extrapolated to 60 dB. C80 and D50 take the direct sound's arrival (the first sample within
// 20 dB of the peak) as time zero. Every figure is the mean of the two channels. Called from the
// generator's figures command and from the venue test, on one thread.
namespace Figures
{
    constexpr int numOctaves = 7;          // 125 Hz ... 8 kHz
    constexpr int numThirds = 19;          // 250 Hz ... 16 kHz
    constexpr int firstThirdAbove500 = 3;  // the third-octave at 500 Hz
    constexpr int firstThirdFrom1k = 6;    // the third-octave at 1 kHz
    constexpr int thirdAt8k = 15;
    constexpr int thirdAt16k = 18;

    double octaveCentre (int band);  // 125 * 2^band
    double thirdCentre (int band);   // 250 * 2^(band / 3)

    struct VenueFigures
    {
        std::array<double, numOctaves> t30 {};
        std::array<double, numOctaves> edt {};
        double c80 = 0.0;        // dB, mean of the 500 Hz and 1 kHz octaves
        double d50 = 0.0;        // mean of the 500 Hz and 1 kHz octaves
        double bassRatio = 0.0;  // (T30 125 + T30 250) / (T30 500 + T30 1k)
        std::array<double, numThirds> thirdT30 {};
        std::array<double, numThirds> thirdT20 {};
        std::array<double, numThirds> lateSpectrumDb {};  // energy from 80 ms to 1.08 s after the direct sound

        // The smoothness goals, derived from the third-octave figures.
        double t30Ratio16kTo8k() const;
        double largestBendAbove500() const;        // |second difference of ln T30|, 500 Hz ... 16 kHz
        double largestSpectrumStepFrom1k() const;  // |second difference of the late spectrum|, dB, 1 ... 16 kHz
        double largestT30OverT20() const;          // over every third-octave
    };

    VenueFigures measure (const ChannelPair& ir, double sampleRate);
}
