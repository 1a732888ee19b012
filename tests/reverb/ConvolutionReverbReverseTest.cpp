#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    Settings reversed (bool reverse, float decay = 1.0f, int ir = 0)
    {
        Settings settings;
        settings.dryWet = 1.0f;  // the wet path alone
        settings.decay = decay;
        settings.irIndex = ir;
        settings.reverse = reverse;
        return settings;
    }

    // The wet response to a unit impulse, long enough for the longest venue IR.
    std::vector<std::vector<float>> impulseResponse (const Settings& settings, double rate = 48000.0)
    {
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        EXPECT_TRUE (reverb.prepare (rate, 4096, 2, settings));
        std::vector<std::vector<float>> impulse (2, std::vector<float> ((size_t) (6.0 * rate)));
        impulse[0][0] = impulse[1][0] = 1.0f;
        return renderPattern (reverb, impulse, { 4096 }, settings);
    }

    size_t peakIndex (const std::vector<float>& x)
    {
        size_t best = 0;
        for (size_t i = 1; i < x.size(); ++i)
            if (std::abs (x[i]) > std::abs (x[best]))
                best = i;
        return best;
    }
}

TEST (ReverbReverse, playsTheShapedIrBackwardsEndingOnItsOnset)
{
    for (int ir : { 0, 4 })
    {
        const auto forward = impulseResponse (reversed (false, 1.0f, ir));
        const auto backward = impulseResponse (reversed (true, 1.0f, ir));
        const float peak = peakOf (forward);

        // The backward response ends at sample end - 1 with the forward one's first sample.
        const size_t end = peakIndex (forward[0]) + peakIndex (backward[0]) + 1;
        ASSERT_LE (end, forward[0].size());
        for (int c = 0; c < 2; ++c)
        {
            const auto& f = forward[(size_t) c];
            const auto& b = backward[(size_t) c];
            for (size_t i = 0; i < end; ++i)
                ASSERT_NEAR (b[i], f[end - 1 - i], 1e-4f * peak) << "IR " << ir << ", channel " << c << ", sample " << i;
            for (size_t i = end; i < b.size(); ++i)
                ASSERT_LE (std::abs (b[i]), 1e-5f * peak) << "IR " << ir << ", channel " << c << ", sample " << i;

            // All that is audible of the forward IR is in the reversed one: what is left out is
            // the faintest end of the tail, 50 dB below the rest.
            double kept = 0.0, dropped = 0.0;
            for (size_t i = 0; i < f.size(); ++i)
                (i < end ? kept : dropped) += (double) f[i] * f[i];
            EXPECT_LT (dropped, 1e-5 * kept) << "IR " << ir << ", channel " << c;
        }
    }
}

TEST (ReverbReverse, aShorterDecayGivesAShorterSwellThatReachesTheOnsetSooner)
{
    const auto full = impulseResponse (reversed (true, 1.0f));
    const auto shorter = impulseResponse (reversed (true, 0.3f));
    const auto shortest = impulseResponse (reversed (true, 0.0f));
    const size_t onsetFull = peakIndex (full[0]), onsetShorter = peakIndex (shorter[0]), onsetShortest = peakIndex (shortest[0]);
    EXPECT_LT (onsetShorter, onsetFull * 6 / 10);
    EXPECT_LT (onsetShortest, onsetShorter);
    // The swell starts at once: sound within the first 20 ms, not the silence of the cut tail.
    const float peak = peakOf (shorter);
    EXPECT_TRUE (std::any_of (shorter[0].begin(), shorter[0].begin() + 960, [peak] (float s) { return std::abs (s) > 1e-4f * peak; }));
}

TEST (ReverbReverse, aToggleWhilePlayingCrossfadesToTheIrAReversedPrepareBuilds)
{
    for (const bool toReverse : { true, false })
    {
        ReverbRig rig (true, 48000.0, 512, 2, reversed (! toReverse, 0.7f, 2));
        ASSERT_TRUE (rig.finishChange (512, reversed (toReverse, 0.7f, 2)));

        ReverbRig prepared (true, 48000.0, 512, 2, reversed (toReverse, 0.7f, 2));
        for (int c = 0; c < 2; ++c)
            EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb, c), ReverbAccess::playingIr (*prepared.reverb, c)) << "channel " << c;
    }
}
