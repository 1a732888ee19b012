/*
 * Supplies the FFT and smooth band masks on a log-frequency axis: riseOnOctaveAxis is a sin^2 step
 * measured in octaves, and measurementWeight subtracts two such steps, half an octave either side
 * of a centre, to make a flat-topped octave mask.
 */
#include "Spectrum.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double pi = 3.141592653589793;
}

double Spectrum::riseOnOctaveAxis (double frequency, double centre, double halfWidthOctaves)
{
    // Zero and negative frequencies get no weight, which keeps log2 away from zero.
    if (frequency <= 0.0)
        return 0.0;
    // E.g. centre 1000 Hz, half width 1/12 octave: position 0 at about 944 Hz, 0.5 at 1000 Hz and
    // 1 at about 1059 Hz.
    const double position = (std::log2 (frequency / centre) + halfWidthOctaves) / (2.0 * halfWidthOctaves);
    const double clamped = std::clamp (position, 0.0, 1.0);
    const double s = std::sin (0.5 * pi * clamped);
    return s * s;
}

size_t Spectrum::powerOfTwoAtLeast (size_t n)
{
    size_t size = 1;
    // An n of 0 or 1 yields 1.
    while (size < n)
        size <<= 1;
    return size;
}

void Spectrum::fft (std::vector<Complex>& data, bool inverse)
{
    const size_t n = data.size();

    // Bit-reversal permutation, with j carried as the reversed count of i; this needs n to be a
    // power of two.
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }

    // Twiddles computed directly (not by recurrence) to keep rounding errors flat over 2^19 points.
    std::vector<Complex> twiddles (n / 2);
    const double sign = inverse ? 1.0 : -1.0;
    for (size_t k = 0; k < n / 2; ++k)
    {
        const double angle = sign * 2.0 * pi * static_cast<double> (k) / static_cast<double> (n);
        twiddles[k] = Complex (std::cos (angle), std::sin (angle));
    }

    // Each pass merges blocks of half its length; twiddles[k * stride] equals e^(-+2 pi i k /
    // length).
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const size_t half = length / 2;
        const size_t stride = n / length;
        for (size_t start = 0; start < n; start += length)
        {
            for (size_t k = 0; k < half; ++k)
            {
                const Complex odd = data[start + k + half] * twiddles[k * stride];
                const Complex even = data[start + k];
                data[start + k] = even + odd;
                data[start + k + half] = even - odd;
            }
        }
    }
}

double Spectrum::measurementWeight (int band, double frequency)
{
    const double edge = 1.0 / 12.0;  // half of a sixth of an octave
    const double centre = bandCentres[band];
    const double rise = riseOnOctaveAxis (frequency, centre / std::sqrt (2.0), edge);
    const double fall = riseOnOctaveAxis (frequency, centre * std::sqrt (2.0), edge);
    // E.g. band 3 at 1000 Hz: weight 0.5 at 707 and 1414 Hz and 1 from about 749 to 1335 Hz; band
    // must lie in 0 ... 6.
    return rise - fall;
}
