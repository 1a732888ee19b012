#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

struct SettleCase { float dryWet, dry, wet; };
class ReverbGainSettles : public testing::TestWithParam<SettleCase> {};

TEST_P (ReverbGainSettles, atTheTaperValues)
{
    ReverbRig rig;
    for (int block = 0; block < 400; ++block)
        rig.run (true, 48000.0, 256, 1.0f, 0.0f, GetParam().dryWet);
    EXPECT_NEAR (rig.reverb->getDryGain(), GetParam().dry, 2e-4f);
    EXPECT_NEAR (rig.reverb->getWetGain(), GetParam().wet, 2e-4f);
}

INSTANTIATE_TEST_SUITE_P (DryWet, ReverbGainSettles,
                          testing::Values (SettleCase { -1.0f, 1.0f, 0.0f }, SettleCase { 0.0f, 1.0f, 1.0f },
                                           SettleCase { 0.995f, 0.0f, 1.0f }, SettleCase { 1.0f, 0.0f, 1.0f },
                                           SettleCase { 0.5f, 0.125f, 1.0f }));

class ReverbGainRamp : public testing::TestWithParam<int> {};

TEST_P (ReverbGainRamp, shrinksTheDistanceToTargetByTheSmoothingFactorPerSegment)
{
    const int n = GetParam();
    ReverbRig rig;
    rig.run (true, 48000.0, n, 1.0f, 0.0f, 0.0f); // reconfigures; gains start at 0 towards 1
    const float c = rig.reverb->getGainSmoothing();
    EXPECT_NEAR (c, 0.8636f, 1e-4f);

    // The gains start at 0: after the first block the distance to 1 is c per segment.
    EXPECT_NEAR (1.0 - rig.reverb->getDryGain(), std::pow ((double) c, n / 16), 1e-5);
    for (int block = 0; block < 3; ++block)
    {
        const double distanceBefore = 1.0 - rig.reverb->getDryGain();
        rig.run (true, 48000.0, n, 1.0f, 0.0f, 0.0f);
        const double distanceAfter = 1.0 - rig.reverb->getDryGain();
        if (distanceBefore > 1e-4)
            EXPECT_NEAR (distanceAfter / distanceBefore, std::pow ((double) c, n / 16), 1e-3) << "block " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, ReverbGainRamp, testing::Values (16, 32, 64, 256));

TEST (ReverbGain, rampsLinearlyInsideEachDrySegment)
{
    ReverbRig rig;
    rig.fill (1.0f);
    rig.run (true, 48000.0, 64, 1.0f, 0.0f, -1.0f); // dry only: the output is the gain itself
    const float c = rig.reverb->getGainSmoothing();
    float gain = 0.0f;
    for (int segment = 0; segment < 4; ++segment)
    {
        const float next = c * gain + (1.0f - c * 1.0f);
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR (rig.out[0][(size_t) (segment * 16 + j)], gain + (next - gain) * (float) j / 16.0f, 1e-6f);
        gain = next;
    }
}
