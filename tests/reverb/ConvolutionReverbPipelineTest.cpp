#include "ReferenceIr.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Runs enough 8192-sample blocks for several hand-overs, so that the smoothed decay and
    // cutoffs have converged, then stops the reverb so that its IR sets can be read.
    void runToConvergence (ReverbRig& rig, bool stereo, double rate, float decay, float color, int ir)
    {
        rig.fill (0.0f);
        for (int block = 0; block < 24; ++block)
            rig.run (stereo, rate, 8192, decay, color, 0.0f, ir);
        rig.reverb->exit();
    }

    double maxDifference (const float* actual, const std::vector<double>& expected, double& peak)
    {
        double worst = 0.0;
        peak = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            worst = std::max (worst, std::abs ((double) actual[i] - expected[i]));
            peak = std::max (peak, std::abs (expected[i]));
        }
        return worst;
    }
}

TEST (ReverbPipeline, preparedLengthFollowsTheSampleRate)
{
    const std::pair<double, uint32_t> cases[] = { { 48000.0, 95536u }, { 96000.0, 191072u }, { 44100.0, 87774u } };
    for (const auto& [rate, length] : cases)
    {
        ReverbRig rig;
        rig.run (true, rate, 256);
        EXPECT_EQ (rig.reverb->getIrLength(), length) << rate;
    }
}

TEST (ReverbPipeline, normalisesTheMeanChannelEnergyOfEveryIr)
{
    for (int ir = 0; ir < 6; ++ir)
        for (double rate : { 48000.0, 44100.0 })
        {
            ReverbRig rig;
            rig.run (true, rate, 1024, 1.0f, 0.0f, 0.0f, ir);
            double energy = 0.0;
            for (int c = 0; c < 2; ++c)
                for (uint32_t i = 0; i < rig.reverb->getIrLength(); ++i)
                    energy += std::pow ((double) rig.reverb->getPreparedIr (c)[i], 2.0);
            EXPECT_NEAR (energy / 2.0, 0.65 * 0.65, 1e-4) << "IR " << ir << " at " << rate;
        }
}

struct ShapeCase { float decay, color; double rate; };
class ReverbPipelineShapes : public testing::TestWithParam<ShapeCase> {};

TEST_P (ReverbPipelineShapes, theRebuiltIrMatchesTheReferenceAfterConvergence)
{
    const auto [decay, color, rate] = GetParam();
    ReverbRig rig;
    runToConvergence (rig, true, rate, decay, color, 0);

    EXPECT_NEAR (rig.reverb->getLowpassCutoff (0), ReferenceIr::lowpassCutoff (color), 0.01 + 1e-4 * ReferenceIr::lowpassCutoff (color));
    EXPECT_NEAR (rig.reverb->getHighpassCutoff (1), ReferenceIr::highpassCutoff (color), 0.01 + 1e-4 * ReferenceIr::highpassCutoff (color));

    const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[0], rate, 2);
    const auto expected = ReferenceIr::shape (prepared, rate, 2, decay, color);
    for (int set = 0; set < 2; ++set)
        for (int c = 0; c < 2; ++c)
        {
            double peak = 0.0;
            const double error = maxDifference (rig.reverb->getIrSet (set, c), expected[(size_t) c], peak);
            EXPECT_LE (error, 1e-4 * peak) << "set " << set << " channel " << c;
            // Past the prepared length everything stays zero.
            for (uint32_t i = rig.reverb->getIrLength(); i < rig.reverb->getIrLength() + 16384; ++i)
                ASSERT_EQ (rig.reverb->getIrSet (set, c)[i], 0.0f);
        }
}

INSTANTIATE_TEST_SUITE_P (DecayAndColor, ReverbPipelineShapes,
                          testing::Values (ShapeCase { 1.0f, 0.0f, 48000.0 }, ShapeCase { 0.0f, 0.0f, 48000.0 },
                                           ShapeCase { 0.5f, -1.0f, 48000.0 }, ShapeCase { 1.0f, 1.0f, 48000.0 },
                                           ShapeCase { 0.3f, -0.4f, 44100.0 }, ShapeCase { 0.8f, 0.6f, 96000.0 }));

TEST (ReverbPipeline, decayZeroKeepsTheFirstOnePointFivePercentAtFullLevel)
{
    ReverbRig rig;
    runToConvergence (rig, true, 48000.0, 0.0f, 0.0f, 0);
    EXPECT_NEAR (rig.reverb->getSmoothedDecay(), 0.015f, 1e-6f);

    // Energy of the shaped IR relative to the same IR filtered but not faded, in windows: 1
    // inside the kept part, then falling as the fade runs (e^-2.2 after 2.3 kept lengths).
    const auto unfaded = ReferenceIr::shape (ReferenceIr::prepare (rig.reverb->irCatalogue[0], 48000.0, 2), 48000.0, 2, 1.0f, 0.0f);
    const uint32_t kept = (uint32_t) (95536 * 0.015);
    const auto ratio = [&] (uint32_t from, uint32_t to)
    {
        double shaped = 0.0, reference = 0.0;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = from; i < to; ++i)
            {
                shaped += std::pow ((double) rig.reverb->getIrSet (0, c)[i], 2.0);
                reference += std::pow (unfaded[(size_t) c][i], 2.0);
            }
        return std::sqrt (shaped / reference);
    };
    EXPECT_NEAR (ratio (kept / 4, kept / 2), 1.0, 0.01);
    const uint32_t fadeEnd = kept + (uint32_t) (2.3 * kept);
    EXPECT_NEAR (ratio (fadeEnd - 100, fadeEnd + 100), std::exp (-2.2), 0.02);
    EXPECT_LT (ratio (40000, 50000), 1e-6);
}

TEST (ReverbPipeline, aSwitchFromStereoToMonoShapesOnlyTheLeftChannel)
{
    ReverbRig rig;
    rig.fill (0.0f);
    for (int block = 0; block < 8; ++block)
        rig.run (true, 48000.0, 8192);
    runToConvergence (rig, false, 48000.0, 1.0f, 0.0f, 0);

    const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[0], 48000.0, 1);
    const auto expected = ReferenceIr::shape (prepared, 48000.0, 1, 1.0f, 0.0f);
    for (int set = 0; set < 2; ++set)
    {
        double peak = 0.0;
        const double error = maxDifference (rig.reverb->getIrSet (set, 0), expected[0], peak);
        EXPECT_LE (error, 1e-4 * peak);
        for (uint32_t i = 0; i < rig.reverb->getIrLength(); ++i)
            ASSERT_EQ (rig.reverb->getIrSet (set, 1)[i], 0.0f) << "set " << set;
    }
}

TEST (ReverbPipeline, colourFiltersStayStableAtRatesWhereTheOpenCutoffIsAboveNyquist)
{
    for (double rate : { 32000.0, 22050.0, 8000.0 })
    {
        ReverbRig rig;
        runToConvergence (rig, true, rate, 1.0f, 0.0f, 2);
        const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[2], rate, 2);
        double shaped = 0.0, source = 0.0;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < rig.reverb->getIrLength(); ++i)
            {
                const float sample = rig.reverb->getIrSet (0, c)[i];
                ASSERT_TRUE (std::isfinite (sample)) << rate;
                shaped += (double) sample * sample;
                source += prepared[(size_t) c][i] * prepared[(size_t) c][i];
            }
        // The open filters keep the IR's level (a little is lost above the held cutoff).
        EXPECT_NEAR (std::sqrt (shaped / source), 1.0, 0.1) << rate;
    }
}
