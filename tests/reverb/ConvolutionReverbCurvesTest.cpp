/*
 * Checks the shared ReverbCurves tables and ReverbCurves::lookup. Each table has entries 0 to
 * 1023, and entry k stands for x = k / 1023. The tests pin each table's end values and a midpoint
 * that shows the curve's shape. They also check that lookup blends neighbouring entries and clamps
 * to an end outside [0, 1] or at a non-finite x.
 */
#include "reverb/ReverbCurves.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    const ReverbCurves curves;
}

TEST (ReverbCurves, gainTaperIsZeroUpToTenEntriesAndCubicAbove)
{
    for (int k = 0; k <= 10; ++k)
        EXPECT_EQ (curves.gain[(size_t) k], 0.0f) << k;
    for (int k : { 11, 100, 512, 1000 })
    {
        const double x = k / 1023.0;
        // The absolute 1e-9 term lets the smallest values pass; at k = 11, x³ is only about
        // 1.2e-6.
        EXPECT_NEAR (curves.gain[(size_t) k], x * x * x, 1e-5 * x * x * x + 1e-9) << k;
    }
    EXPECT_FLOAT_EQ (curves.gain[1023], 1.0f);
}

TEST (ReverbCurves, cutoffAndDecayCurvesSpanTheirRanges)
{
    EXPECT_NEAR (curves.lowpassCutoff[0], 220.0f, 1e-3f);
    EXPECT_NEAR (curves.lowpassCutoff[1023], 20000.0f, 0.05f);
    // The midpoint is the geometric mean of the ends, about 2098 Hz, so the cutoff is spaced
    // evenly in log frequency.
    EXPECT_NEAR (ReverbCurves::lookup (curves.lowpassCutoff, 0.5f), std::sqrt (220.0 * 20000.0), 0.5);
    EXPECT_NEAR (curves.highpassCutoff[0], 20.0f, 1e-4f);
    EXPECT_NEAR (curves.highpassCutoff[1023], 3000.0f, 0.01f);
    // 20 · sqrt(150) equals sqrt(20 · 3000), about 245 Hz, the same log spacing.
    EXPECT_NEAR (ReverbCurves::lookup (curves.highpassCutoff, 0.5f), 20.0 * std::sqrt (150.0), 0.05);
    EXPECT_NEAR (curves.decay[0], 0.015f, 1e-7f);
    EXPECT_NEAR (curves.decay[1023], 1.0f, 1e-6f);
    // This is an exponential rise of 2.15 decades, normalised to 0..1 and then scaled into
    // 0.015..1.
    const double half = (std::pow (10.0, 2.15 * 0.5) - 1.0) / (std::pow (10.0, 2.15) - 1.0) * 0.985 + 0.015;
    EXPECT_NEAR (ReverbCurves::lookup (curves.decay, 0.5f), half, 1e-4);
}

TEST (ReverbCurves, lookupInterpolatesLinearlyBetweenEntries)
{
    const float x = 100.25f / 1023.0f;
    // Position 100.25 lies a quarter of the way from entry 100 to entry 101. The fraction is
    // computed from the float product, so it rounds as lookup does.
    const float position = x * 1023.0f;
    const float fraction = position - std::floor (position);
    EXPECT_FLOAT_EQ (ReverbCurves::lookup (curves.lowpassCutoff, x),
                     (1.0f - fraction) * curves.lowpassCutoff[100] + fraction * curves.lowpassCutoff[101]);
}

TEST (ReverbCurves, lookupOutsideTheRangeOrAtNonFiniteXReadsAnEnd)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        float x;
        int entry;
    } cases[] = {
        { 0.0f, 0 },    { -0.5f, 0 },   { -inf, 0 },   { std::numeric_limits<float>::quiet_NaN(), 0 },
        { 1.0f, 1023 }, { 1.5f, 1023 }, { inf, 1023 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ReverbCurves::lookup (curves.lowpassCutoff, c.x), curves.lowpassCutoff[(size_t) c.entry]) << "x = " << c.x;
}
