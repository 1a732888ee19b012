/*
 * Checks that the IR the reverb prepares and shapes matches the one ReferenceIr computes on its
 * own, both right after prepare and once a settings change has been rebuilt. The helpers build
 * Settings, run silent blocks until the rebuild count stops rising, and compare each channel of
 * the playing IR against the reference within a tolerance scaled to the reference's peak. Further
 * tests pin the prepared length at each rate, the energy each IR is normalised to, the fade at
 * decay zero, mono's use of the left channel, and filter stability at low rates.
 */
#include "ReferenceIr.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    // Every other Settings field keeps its default; ir picks the catalogue entry and defaults to
    // 0.
    Settings shapeSettings (float decay, float color, int ir = 0)
    {
        Settings settings;
        settings.decay = decay;
        settings.color = color;
        settings.irIndex = ir;
        return settings;
    }

    // Runs silent 8192-sample blocks until the updater has made no rebuild for ten blocks.
    void runUntilSettled (ReverbRig& rig, Settings settings)
    {
        rig.fill (0.0f);
        uint64_t last = ReverbAccess::rebuilds (*rig.reverb);
        // The loop ends after ten quiet blocks in a row or after 300 blocks, so a rebuild that
        // never settles stops the loop instead of hanging the test.
        for (int quiet = 0, block = 0; quiet < 10 && block < 300; ++block)
        {
            rig.run (8192, settings);
            const uint64_t now = ReverbAccess::rebuilds (*rig.reverb);
            // Any new rebuild resets the count, so a rebuild seen at block 5 means the loop can
            // end at block 15 at the earliest.
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }

    // Scans only expected's length, so actual must hold at least that many samples; the caller
    // checks this first. The reference peak comes back through peak so that the tolerance can
    // scale with the IR's level.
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

    void expectPlayingIrMatches (const ConvolutionReverb& reverb, const ReferenceIr::Channels& expected, int channels)
    {
        for (int c = 0; c < channels; ++c)
        {
            double peak = 0.0;
            const auto ir = ReverbAccess::playingIr (reverb, c);
            ASSERT_GE (ir.size(), expected[(size_t) c].size());
            const double error = maxDifference (ir.data(), expected[(size_t) c], peak);
            // The error bound is relative: 1e-4 of the reference's peak, so quiet and loud IRs are
            // held to the same precision.
            EXPECT_LE (error, 1e-4 * peak) << "channel " << c;
            // Past the prepared length the last partition holds silence (up to the transforms'
            // rounding).
            for (size_t i = ReverbAccess::irLength (reverb); i < ir.size(); ++i)
                ASSERT_LE (std::abs (ir[i]), 1e-6 * peak) << "channel " << c << " sample " << i;
        }
    }
}

TEST (ReverbPipeline, preparedLengthFollowsTheSampleRate)
{
    // The length scales with the rate: 96000 gives twice 95536, and 44100 gives 95536 × 44100 /
    // 48000 = 87773.7, which rounds to 87774.
    const std::pair<double, uint32_t> cases[] = { { 48000.0, 95536u }, { 96000.0, 191072u }, { 44100.0, 87774u } };
    for (const auto& [rate, length] : cases)
    {
        ReverbRig rig (true, rate, 256);
        EXPECT_EQ (ReverbAccess::irLength (*rig.reverb), length) << rate;
    }
}

TEST (ReverbPipeline, normalisesTheMeanChannelEnergyOfEveryIrAtItsOwnRate)
{
    // At other rates the level follows from it (see ReferenceIr and the rate level tests).
    for (int ir = 0; ir < 6; ++ir)
    {
        ReverbRig rig (true, 48000.0, 1024, 2, shapeSettings (1.0f, 0.0f, ir));
        double energy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < ReverbAccess::irLength (*rig.reverb); ++i)
                energy += std::pow ((double) ReverbAccess::source (*rig.reverb, c, i), 2.0);
        // Each channel's energy is summed over the prepared length and averaged over the two
        // channels; it must equal 0.65² = 0.4225 for all six IRs.
        EXPECT_NEAR (energy / 2.0, 0.65 * 0.65, 1e-4) << "IR " << ir;
    }
}

// The field order matters, because the tests unpack a case by structured binding in this order.
struct ShapeCase
{
    const char* name;
    float decay, color;
    double rate;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const ShapeCase& c, std::ostream* os)
{
    *os << c.name;
}
class ReverbPipelineShapes : public testing::TestWithParam<ShapeCase>
{};

TEST_P (ReverbPipelineShapes, thePreparedIrMatchesTheReference)
{
    const auto [name, decay, color, rate] = GetParam();
    ReverbRig rig (true, rate, 512, 2, shapeSettings (decay, color));
    const auto& shaper = ReverbAccess::shaper (*rig.reverb);
    // The tolerance has an absolute part of 0.01 and a relative part of 1e-4, so a 10000 Hz cutoff
    // may be off by at most 1.01 Hz.
    EXPECT_NEAR (shaper.getLowpassCutoff(), ReferenceIr::lowpassCutoff (color), 0.01 + 1e-4 * ReferenceIr::lowpassCutoff (color));
    EXPECT_NEAR (shaper.getHighpassCutoff(), ReferenceIr::highpassCutoff (color), 0.01 + 1e-4 * ReferenceIr::highpassCutoff (color));
    const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[0], rate, 2);
    expectPlayingIrMatches (*rig.reverb, ReferenceIr::shape (prepared, rate, 2, decay, color), 2);
}

TEST_P (ReverbPipelineShapes, theIrRebuiltAfterAChangeConvergesOnTheReference)
{
    const auto [name, decay, color, rate] = GetParam();
    // The rig starts at decay 0.6 and colour 0.2, which no case uses, so every case forces a
    // rebuild; the rebuild count is then checked. The 8192-sample block matches runUntilSettled.
    ReverbRig rig (true, rate, 8192, 2, shapeSettings (0.6f, 0.2f));
    runUntilSettled (rig, shapeSettings (decay, color));
    EXPECT_GT (ReverbAccess::rebuilds (*rig.reverb), 0u);
    const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[0], rate, 2);
    expectPlayingIrMatches (*rig.reverb, ReferenceIr::shape (prepared, rate, 2, decay, color), 2);
}

INSTANTIATE_TEST_SUITE_P (DecayAndColor, ReverbPipelineShapes,
                          testing::Values (ShapeCase { "full", 1.0f, 0.0f, 48000.0 }, ShapeCase { "shortest", 0.0f, 0.0f, 48000.0 },
                                           ShapeCase { "dark", 0.5f, -1.0f, 48000.0 }, ShapeCase { "bright", 1.0f, 1.0f, 48000.0 },
                                           ShapeCase { "at44100", 0.3f, -0.4f, 44100.0 }, ShapeCase { "at96000", 0.8f, 0.6f, 96000.0 }),
                          [] (const testing::TestParamInfo<ShapeCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReverbPipeline, decayZeroKeepsTheFirstOnePointFivePercentAtFullLevel)
{
    ReverbRig rig (true, 48000.0, 512, 2, shapeSettings (0.0f, 0.0f));
    EXPECT_NEAR (ReverbAccess::shaper (*rig.reverb).getSmoothedDecay(), 0.015f, 1e-6f);

    // Energy of the shaped IR relative to the same IR filtered but not faded, in windows: 1
    // inside the kept part, then falling as the fade runs (e^-2.2 after 2.3 kept lengths).
    const auto unfaded = ReferenceIr::shape (ReferenceIr::prepare (rig.reverb->irCatalogue[0], 48000.0, 2), 48000.0, 2, 1.0f, 0.0f);
    // At 48 kHz the prepared length is 95536, so 1.5 percent of it is 1433 samples.
    const uint32_t kept = (uint32_t) (95536 * 0.015);
    const std::vector<float> playing[2] = { ReverbAccess::playingIr (*rig.reverb, 0), ReverbAccess::playingIr (*rig.reverb, 1) };
    const auto ratio = [&] (uint32_t from, uint32_t to)
    {
        double shaped = 0.0, reference = 0.0;
        for (int c = 0; c < 2; ++c)
            for (uint32_t i = from; i < to; ++i)
            {
                shaped += std::pow ((double) playing[c][i], 2.0);
                reference += std::pow (unfaded[(size_t) c][i], 2.0);
            }
        // The square root of the energy ratio is the amplitude ratio of the shaped IR to the
        // unfaded one.
        return std::sqrt (shaped / reference);
    };
    EXPECT_NEAR (ratio (kept / 4, kept / 2), 1.0, 0.01);
    // 1433 + (uint32_t) 3295.9 = 4728; the window covers 100 samples on each side of that point,
    // where the ratio should be e^-2.2 ≈ 0.111.
    const uint32_t fadeEnd = kept + (uint32_t) (2.3 * kept);
    EXPECT_NEAR (ratio (fadeEnd - 100, fadeEnd + 100), std::exp (-2.2), 0.02);
    // Samples 40000 to 50000 lie far past the fade, so nearly nothing of the IR may remain there.
    EXPECT_LT (ratio (40000, 50000), 1e-6);
}

TEST (ReverbPipeline, monoUsesTheLeftChannelAtTheNativeRateAndThroughRateConversion)
{
    // The left and right channels of every IR differ, so taking the wrong one cannot pass.
    for (double rate : { 48000.0, 44100.0 })
    {
        ReverbRig rig (true, rate, 512, 1, shapeSettings (0.7f, -0.3f, 2));
        const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[2], rate, 1);
        expectPlayingIrMatches (*rig.reverb, ReferenceIr::shape (prepared, rate, 1, 0.7f, -0.3f), 1);
    }
}

TEST (ReverbPipeline, colourFiltersStayStableAtRatesWhereTheOpenCutoffIsAboveNyquist)
{
    // These rates' Nyquist frequencies drop as low as 4000 Hz at 8000.
    for (double rate : { 32000.0, 22050.0, 8000.0 })
    {
        ReverbRig rig (true, rate, 512, 2, shapeSettings (1.0f, 0.0f, 2));
        const auto prepared = ReferenceIr::prepare (rig.reverb->irCatalogue[2], rate, 2);
        double shaped = 0.0, source = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            const auto playing = ReverbAccess::playingIr (*rig.reverb, c);
            for (uint32_t i = 0; i < ReverbAccess::irLength (*rig.reverb); ++i)
            {
                const float sample = playing[i];
                ASSERT_TRUE (std::isfinite (sample)) << rate;
                shaped += (double) sample * sample;
                // The reference here is the prepared but unshaped IR, so the ratio measures what
                // the open colour filters change.
                source += prepared[(size_t) c][i] * prepared[(size_t) c][i];
            }
        }
        // The open filters keep the IR's level (a little is lost above the held cutoff).
        EXPECT_NEAR (std::sqrt (shaped / source), 1.0, 0.1) << rate;
    }
}
