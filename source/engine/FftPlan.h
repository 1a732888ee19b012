#pragma once

#include <cstdint>

struct PFFFT_Setup;

// One real-FFT plan of the FFT library, with the work area it transforms in. Spectra stay in the
// library's internal (unordered) layout, which is what its multiply-accumulate expects; the
// backward transform is unnormalised.
//
// Threads: created, used and destroyed on one thread at a time (the thread that owns the stage's
// jobs). Every buffer passed in must be aligned to 16 bytes or more.
struct FftPlan
{
    int32_t size = 0;              // transform size in real samples
    PFFFT_Setup* setup = nullptr;  // null when released
    float* scratch = nullptr;      // work area of `size` floats, null when released

    void create (int32_t transformSize, float* workArea);  // allocates the library's plan
    void destroy();                                        // tolerates a plan never created

    void forward (const float* input, float* spectrum) const;
    void backward (const float* spectrum, float* output) const;

    // sum += a * b * scaling, over the whole spectrum.
    void multiplyAccumulate (const float* a, const float* b, float* sum, float scaling) const;
};
