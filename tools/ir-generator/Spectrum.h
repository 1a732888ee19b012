#pragma once

#include <complex>
#include <vector>

// In-place radix-2 complex FFT over a power-of-two size, forward (e^-i) or inverse (e^+i,
// unscaled), and the octave-band masks the measurement works with.
namespace Spectrum
{
    using Complex = std::complex<double>;

    constexpr int numBands = 7;
    constexpr double bandCentres[numBands] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

    void fft (std::vector<Complex>& data, bool inverse);

    // Smallest power of two not below n.
    size_t powerOfTwoAtLeast (size_t n);

    // 0 below centre / 2^halfWidthOctaves, 1 above centre * 2^halfWidthOctaves, sin^2 in between
    // on a log-frequency axis.
    double riseOnOctaveAxis (double frequency, double centre, double halfWidthOctaves);

    // Weight of an octave band for measuring: flat from fc/sqrt2 to fc*sqrt2 with sixth-octave
    // raised-cosine edges.
    double measurementWeight (int band, double frequency);
}
