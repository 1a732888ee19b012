#include "reverb/ReverbCurves.h"

#include <cmath>

namespace
{
    constexpr int lastEntry = ReverbCurves::size - 1;

    // x for curve entry k: k/1023 in double, rounded through single precision.
    double curveX (int k)
    {
        return static_cast<double> (static_cast<float> (k / static_cast<double> (lastEntry)));
    }

    // Below this level the dry/wet taper is silent.
    constexpr float gainFloorDb = -120.0f;
    // ln of the cutoff curves' lower ends (220 Hz, 20 Hz) and of their spans (20000/220, 150).
    constexpr double lowpassLogStart = 5.393627546352362;
    constexpr double lowpassLogSpan = 4.509860006183765;
    constexpr double highpassLogStart = 2.995732273553991;
    constexpr double highpassLogSpan = 5.0106352940962555;
    // The decay curve: (10^(2.15 x) - 1) / (10^2.15 - 1), mapped onto [0.015, 1].
    constexpr float decayExponent = 2.15f;
    constexpr double decayNormaliser = 140.25378548042053;
    constexpr float shortestKeptFraction = 0.015f;
    constexpr float keptFractionSpan = 0.985f;
}

ReverbCurves::ReverbCurves()
{
    for (int k = 0; k < size; ++k)
    {
        const double x = curveX (k);
        const auto index = static_cast<size_t> (k);

        const auto level = static_cast<float> (60.0 * std::log10 (x));
        gain[index] = (x > 1e-6 && level > gainFloorDb) ? std::pow (10.0f, 0.05f * level) : 0.0f;

        lowpassCutoff[index] = static_cast<float> (std::exp (lowpassLogStart + x * lowpassLogSpan));
        highpassCutoff[index] = static_cast<float> (std::exp (highpassLogStart + x * highpassLogSpan));

        const auto ratio = static_cast<float> ((std::pow (10.0, static_cast<double> (decayExponent) * x) - 1.0) / decayNormaliser);
        decay[index] = ratio * keptFractionSpan + shortestKeptFraction;
    }
}

float ReverbCurves::lookup (const Curve& curve, float x)
{
    // Written so that NaN fails the first test: std::clamp would pass it through, and the index
    // conversion below would then be undefined.
    if (! (x > 0.0f))
        return curve[0];
    if (x >= 1.0f)
        return curve[lastEntry];

    const float position = x * static_cast<float> (lastEntry);
    const auto index = static_cast<int> (position);
    if (index >= lastEntry)
        return curve[lastEntry];
    const float fraction = position - static_cast<float> (index);
    return (1.0f - fraction) * curve[static_cast<size_t> (index)] + fraction * curve[static_cast<size_t> (index) + 1];
}
