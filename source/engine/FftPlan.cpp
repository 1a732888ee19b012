/*
 * Wraps one pffft real-transform setup. create builds it and records its size. forward, backward
 * and multiplyAccumulate hand the setup to pffft with either the stored work area or the caller's.
 * destroy resets all three fields, so create may run again, and a destroyed plan reports zero
 * bytes.
 */
#include "engine/FftPlan.h"

#include "pffft.h"

namespace
{
    // The library's plan: a header plus one aligned table of transformSize floats (twiddles and
    // SIMD constants), rounded up for its alignment.
    constexpr std::size_t planHeaderBytes = 512;
}  // namespace

bool FftPlan::create (uint32_t transformSize, float* workArea)
{
    destroy();
    setup = pffft_new_setup (static_cast<int> (transformSize), PFFFT_REAL);
    // On failure size stays 0, so getSize and getAllocatedBytes report nothing.
    size = setup != nullptr ? transformSize : 0;
    scratch = workArea;
    return setup != nullptr;
}

void FftPlan::destroy()
{
    if (setup != nullptr)
        pffft_destroy_setup (setup);

    setup = nullptr;
    scratch = nullptr;
    size = 0;
}

std::size_t FftPlan::getAllocatedBytes() const noexcept
{
    // An estimate: a fixed header plus one table of size floats.
    return setup != nullptr ? planHeaderBytes + size * sizeof (float) : 0;
}

void FftPlan::forward (const float* input, float* spectrum) const
{
    pffft_transform (setup, input, spectrum, scratch, PFFFT_FORWARD);
}

void FftPlan::forward (const float* input, float* spectrum, float* workArea) const
{
    pffft_transform (setup, input, spectrum, workArea, PFFFT_FORWARD);
}

void FftPlan::backward (const float* spectrum, float* output) const
{
    pffft_transform (setup, spectrum, output, scratch, PFFFT_BACKWARD);
}

void FftPlan::multiplyAccumulate (const float* a, const float* b, float* sum, float scaling) const
{
    pffft_zconvolve_accumulate (setup, a, b, sum, scaling);
}
