/*
 * Checks how a prepared reverb's dry and wet gains move toward the targets given by its dryWet
 * setting. The gains start at the targets of the prepared settings and settle from either end.
 * Each 16-sample segment shrinks the distance to target by the smoothing factor, whatever the
 * block lengths. Inside a segment the dry gain ramps linearly. ReverbAccess reads the gains, the
 * smoothing factor and the dry block straight from the reverb.
 */
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    ConvolutionReverb::Settings withDryWet (float dryWet)
    {
        ConvolutionReverb::Settings settings;
        settings.dryWet = dryWet;
        return settings;
    }
}

struct SettleCase
{
    const char* name;
    // The dryWet setting, and the dry and wet gains it should settle to.
    float dryWet, dry, wet;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const SettleCase& c, std::ostream* os)
{
    *os << c.name;
}
class ReverbGainSettles : public testing::TestWithParam<SettleCase>
{};

TEST_P (ReverbGainSettles, atTheTaperValuesFromTheOtherEnd)
{
    // Prepared at the opposite end, so the gains must travel.
    ReverbRig rig (true, 48000.0, 256, 2, withDryWet (GetParam().dryWet > 0.0f ? -1.0f : 1.0f));
    // 400 blocks of 256 samples make 6400 segments, far more than the ramp needs to come within
    // 2e-4.
    for (int block = 0; block < 400; ++block)
        rig.run (256, withDryWet (GetParam().dryWet));
    EXPECT_NEAR (ReverbAccess::dryGain (*rig.reverb), GetParam().dry, 2e-4f);
    EXPECT_NEAR (ReverbAccess::wetGain (*rig.reverb), GetParam().wet, 2e-4f);
}

INSTANTIATE_TEST_SUITE_P (DryWet, ReverbGainSettles,
                          testing::Values (SettleCase { "dryOnly", -1.0f, 1.0f, 0.0f }, SettleCase { "centre", 0.0f, 1.0f, 1.0f },
                                           SettleCase { "almostWet", 0.995f, 0.0f, 1.0f }, SettleCase { "wetOnly", 1.0f, 0.0f, 1.0f },
                                           SettleCase { "halfWet", 0.5f, 0.125f, 1.0f }),
                          [] (const testing::TestParamInfo<SettleCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReverbGain, startsAtTheTargetsOfThePreparedSettings)
{
    ReverbRig rig (true, 48000.0, 256, 2, withDryWet (0.5f));
    EXPECT_NEAR (ReverbAccess::dryGain (*rig.reverb), 0.125f, 1e-5f);
    EXPECT_EQ (ReverbAccess::wetGain (*rig.reverb), 1.0f);
}

class ReverbGainRamp : public testing::TestWithParam<int>
{};

TEST_P (ReverbGainRamp, shrinksTheDistanceToTargetByTheSmoothingFactorPerSegmentWhateverTheBlockLength)
{
    const int n = GetParam();
    // Preparing wet only starts the dry gain at 0, so the distance to the target of 1 starts at
    // exactly 1.
    ReverbRig rig (true, 48000.0, 256, 2, withDryWet (1.0f));  // dry 0
    const float c = ReverbAccess::gainSmoothing (*rig.reverb);
    EXPECT_NEAR (c, 0.8636f, 1e-4f);

    // 256 samples in blocks of n: 16 segments, each shrinking the distance to 1 by c.
    for (int done = 0; done < 256; done += n)
        rig.run (std::min (n, 256 - done), withDryWet (0.0f));
    // After 16 segments the remaining distance is c^16, about 0.096. Any block split must give the
    // same value.
    EXPECT_NEAR (1.0 - ReverbAccess::dryGain (*rig.reverb), std::pow ((double) c, 16), 1e-5);
}

INSTANTIATE_TEST_SUITE_P (BlockLengths, ReverbGainRamp, testing::Values (1, 7, 16, 100, 256),
                          [] (const testing::TestParamInfo<int>& caseInfo) { return "blocksOf" + std::to_string (caseInfo.param); });

TEST (ReverbGain, rampsLinearlyInsideEachDrySegment)
{
    ReverbRig rig (true, 48000.0, 64, 2, withDryWet (1.0f));  // dry 0
    rig.fill (1.0f);
    // With an input of 1, each dry sample equals the dry gain applied to it.
    rig.run (64, withDryWet (-1.0f));  // the dry path carries the dry gain itself
    const float c = ReverbAccess::gainSmoothing (*rig.reverb);
    const float* dry = ReverbAccess::dryBlock (*rig.reverb, 0);
    float gain = 0.0f;
    for (int segment = 0; segment < 4; ++segment)
    {
        // The segment's end gain is c times the old gain plus (1 − c) times the target 1. For
        // example, the first segment goes from 0 to about 0.136.
        const float next = c * gain + (1.0f - c * 1.0f);
        for (int j = 0; j < 16; ++j)
            EXPECT_NEAR (dry[segment * 16 + j], gain + (next - gain) * (float) j / 16.0f, 1e-6f);
        gain = next;
    }
}
