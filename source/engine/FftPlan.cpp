#include "engine/FftPlan.h"

#include "pffft.h"

void FftPlan::create (int32_t transformSize, float* workArea)
{
    size = transformSize;
    scratch = workArea;
    setup = pffft_new_setup (transformSize, PFFFT_REAL);
}

void FftPlan::destroy()
{
    if (setup != nullptr)
    {
        pffft_destroy_setup (setup);
        setup = nullptr;
        scratch = nullptr;
    }
}

void FftPlan::forward (const float* input, float* spectrum) const
{
    pffft_transform (setup, input, spectrum, scratch, PFFFT_FORWARD);
}

void FftPlan::backward (const float* spectrum, float* output) const
{
    pffft_transform (setup, spectrum, output, scratch, PFFFT_BACKWARD);
}

void FftPlan::multiplyAccumulate (const float* a, const float* b, float* sum, float scaling) const
{
    pffft_zconvolve_accumulate (setup, a, b, sum, scaling);
}
