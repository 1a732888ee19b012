#include "reverb/FilterBiquad.h"

#include <algorithm>
#include <cmath>

void FilterBiquad::init (bool lowpass)
{
    isLowpass = lowpass;
    state1 = 0.0;
    state2 = 0.0;
    b0 = 1.0;
    b1 = 0.0;
    b2 = 0.0;
    a1 = 0.0;
    a2 = 0.0;
}

void FilterBiquad::computeCoefficientsButterworth2ndOrder (double sampleRate)
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double sqrtTwo = 1.4142135623730951;

    // A cutoff at or above the Nyquist frequency (a 20 kHz "open" low-pass at a 32 kHz host rate)
    // would fold the tangent over and make the section unstable; it is held just below instead.
    const double frequency = std::min (static_cast<double> (cutoff), 0.49 * sampleRate);
    const double k = std::tan (frequency * twoPi / sampleRate * 0.5);
    const double c = sqrtTwo * k;
    const double k2 = k * k;
    const double norm = (c + 1.0) + k2;

    a2 = ((1.0 - c) + k2) / norm;
    a1 = ((k2 - 1.0) + (k2 - 1.0)) / norm;

    if (isLowpass)
    {
        b0 = k2 / norm;
        b1 = b0 + b0;
        b2 = b0;
    }
    else
    {
        b0 = 1.0 / norm;
        b1 = -2.0 * b0;
        b2 = b0;
    }
}
