#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    class ReverbCurves : public testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            reverb = std::make_unique<ConvolutionReverb>();
            reverb->init();
        }
        static void TearDownTestSuite() { reverb.reset(); }
        static inline std::unique_ptr<ConvolutionReverb> reverb;

        static const float* gain() { return reverb->getGainCurve(); }
        static const float* lowpass() { return reverb->getLowpassCutoffCurve(); }
        static const float* highpass() { return reverb->getHighpassCutoffCurve(); }
        static const float* decay() { return reverb->getDecayCurve(); }
    };
}

TEST_F (ReverbCurves, gainTaperIsZeroUpToTenEntriesAndCubicAbove)
{
    for (int k = 0; k <= 10; ++k)
        EXPECT_EQ (gain()[k], 0.0f) << k;
    for (int k : { 11, 100, 512, 1000 })
    {
        const double x = k / 1023.0;
        EXPECT_NEAR (gain()[k], x * x * x, 1e-5 * x * x * x + 1e-9) << k;
    }
    EXPECT_FLOAT_EQ (gain()[1023], 1.0f);
}

TEST_F (ReverbCurves, cutoffAndDecayCurvesSpanTheirRanges)
{
    EXPECT_NEAR (lowpass()[0], 220.0f, 1e-3f);
    EXPECT_NEAR (lowpass()[1023], 20000.0f, 0.05f);
    EXPECT_NEAR (ConvolutionReverb::curveLookup (lowpass(), 0.5f), std::sqrt (220.0 * 20000.0), 0.5);
    EXPECT_NEAR (highpass()[0], 20.0f, 1e-4f);
    EXPECT_NEAR (highpass()[1023], 3000.0f, 0.01f);
    EXPECT_NEAR (ConvolutionReverb::curveLookup (highpass(), 0.5f), 20.0 * std::sqrt (150.0), 0.05);
    EXPECT_NEAR (decay()[0], 0.015f, 1e-7f);
    EXPECT_NEAR (decay()[1023], 1.0f, 1e-6f);
    const double half = (std::pow (10.0, 2.15 * 0.5) - 1.0) / (std::pow (10.0, 2.15) - 1.0) * 0.985 + 0.015;
    EXPECT_NEAR (ConvolutionReverb::curveLookup (decay(), 0.5f), half, 1e-4);
}

TEST_F (ReverbCurves, lookupInterpolatesLinearlyBetweenEntries)
{
    const float x = 100.25f / 1023.0f;
    const float position = x * 1023.0f;
    const float fraction = position - std::floor (position);
    EXPECT_FLOAT_EQ (ConvolutionReverb::curveLookup (lowpass(), x), (1.0f - fraction) * lowpass()[100] + fraction * lowpass()[101]);
    EXPECT_EQ (ConvolutionReverb::curveLookup (gain(), 1.0f), gain()[1023]);
    EXPECT_EQ (ConvolutionReverb::curveLookup (gain(), 0.0f), gain()[0]);
}
