#pragma once

#include <array>

// The four parameter curves of the reverb, tabulated at 1024 points over x in [0, 1]:
// - gain: the dry/wet taper, x³ above -120 dB and 0 below;
// - lowpass / highpass: the colour filters' cutoffs in Hz (220 Hz ... 20 kHz, 20 Hz ... 3 kHz),
//   exponential in x;
// - decay: the kept fraction of the IR (0.015 ... 1).
//
// Threads: filled by the constructor, read-only afterwards, so any thread may read it.
class ReverbCurves
{
public:
    static constexpr int size = 1024;
    using Curve = std::array<float, size>;

    ReverbCurves();

    // The curve at x with linear interpolation between entries. x outside [0, 1] reads the
    // nearest end; so does NaN (it reads entry 0), so no value of x reads outside the table.
    static float lookup (const Curve& curve, float x);

    Curve gain {};
    Curve lowpassCutoff {};
    Curve highpassCutoff {};
    Curve decay {};
};
