/*
 * Checks that pre-delay shifts only the wet path, by the setting rounded to whole samples. It also
 * checks that a pre-delay changed on every block renders identically on repeated runs and
 * allocates nothing while processing. Each render call prepares a fresh non-realtime reverb, so
 * every comparison starts from the same state.
 */
#include "AllocationCounter.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    // Only the pre-delay and the mix are set; decay, colour and IR keep their defaults.
    Settings withPreDelay (float milliseconds, float dryWet)
    {
        Settings settings;
        settings.preDelayMs = milliseconds;
        settings.dryWet = dryWet;
        return settings;
    }

    std::vector<std::vector<float>> render (double rate, int channels, const Settings& settings,
                                            const std::vector<std::vector<float>>& input, const std::vector<int>& blocks)
    {
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        // The reverb is prepared for blocks of up to 4096, which covers every block pattern used
        // here.
        EXPECT_TRUE (reverb.prepare (rate, 4096, channels, settings));
        return renderPattern (reverb, input, blocks, settings);
    }
}

struct PreDelayCase
{
    const char* name;
    double rate;
    float milliseconds;
    int channels;
    uint32_t samples;  // round(ms * rate / 1000)
};
[[maybe_unused]] void PrintTo (const PreDelayCase& c, std::ostream* os)
{
    *os << c.name;
}
class ReverbPreDelay : public testing::TestWithParam<PreDelayCase>
{};

TEST_P (ReverbPreDelay, delaysTheWetPathByTheRoundedSamplesAndLeavesTheDryPathAlone)
{
    const auto [name, rate, milliseconds, channels, samples] = GetParam();
    // The test uses 0.6 s of noise from seed 21; the resize drops the right channel in the mono
    // case.
    auto input = stereoNoise ((size_t) (0.6 * rate), 21);
    input.resize ((size_t) channels);

    // Both paths at full level: the dry input plus the undelayed wet output, delayed.
    const auto wet = render (rate, channels, withPreDelay (0.0f, 1.0f), input, { 512 });
    // This render uses a different block pattern from the wet one, so the match shows that the
    // delayed result does not depend on how the input is split into blocks.
    const auto both = render (rate, channels, withPreDelay (milliseconds, 0.0f), input, { 512, 77, 1 });
    const float peak = peakOf (wet);
    for (int c = 0; c < channels; ++c)
    {
        const auto& x = input[(size_t) c];
        for (size_t i = 0; i < x.size(); ++i)
        {
            // Before the delay has elapsed, no wet signal has arrived, so only the dry input is
            // expected.
            const float delayedWet = i < samples ? 0.0f : wet[(size_t) c][i - samples];
            // The tolerance is 2e-5 of the wet render's peak.
            ASSERT_NEAR (both[(size_t) c][i], x[i] + delayedWet, 2e-5f * peak) << "channel " << c << ", sample " << i;
        }
        // Nothing of the wet path before its delay: the dry input alone.
        for (size_t i = 0; i < std::min<size_t> (samples, x.size()); ++i)
            ASSERT_NEAR (both[(size_t) c][i], x[i], 1e-6f) << "channel " << c << ", sample " << i;
    }
}

// The expected counts are rounded from ms × rate / 1000. For example, 0.01 ms at 48 kHz is 0.48,
// which rounds to 0, and 37.3 ms at 96 kHz is 3580.8, which rounds to 3581.
INSTANTIATE_TEST_SUITE_P (DelaysAndRates, ReverbPreDelay,
                          testing::Values (PreDelayCase { "belowHalfASample", 48000.0, 0.01f, 2, 0 },
                                           PreDelayCase { "oneMillisecond", 48000.0, 1.0f, 2, 48 },
                                           PreDelayCase { "roundedUpAt96k", 96000.0, 37.3f, 2, 3581 },
                                           PreDelayCase { "longestAt44k1", 44100.0, 250.0f, 2, 11025 },
                                           PreDelayCase { "monoAt8k", 8000.0, 120.0f, 1, 960 }),
                          [] (const testing::TestParamInfo<PreDelayCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReverbPreDelay, aMovingPreDelayRendersIdenticallyOfflineAndAllocatesNothing)
{
    const auto input = stereoNoise (96000, 8);
    std::vector<std::vector<float>> outputs[2];
    for (auto& output : outputs)
    {
        ReverbRig rig (true, 48000.0, 480, 2, {});
        output.assign (2, std::vector<float> (input[0].size()));
        // The 96000 samples split into exactly 200 blocks of 480, so no copy runs past the input.
        for (size_t start = 0, block = 0; start < input[0].size(); start += 480, ++block)
        {
            for (int c = 0; c < 2; ++c)
                std::copy (input[(size_t) c].begin() + (long) start, input[(size_t) c].begin() + (long) start + 480,
                           rig.in[(size_t) c].begin());
            Settings settings;
            // The pre-delay jumps between 0 and 250 ms from block to block: block 6 gives 222, and
            // block 7 gives 259 mod 251 = 8.
            settings.preDelayMs = (float) ((block * 37) % 251);
            // Only the call to run is counted, not the copies around it.
            allocation_counter::start();
            rig.run (480, settings);
            ASSERT_EQ (allocation_counter::stop(), 0) << "block " << block;
            for (int c = 0; c < 2; ++c)
                std::copy (rig.out[(size_t) c].begin(), rig.out[(size_t) c].begin() + 480, output[(size_t) c].begin() + (long) start);
        }
    }
    // Both rigs receive identical input and settings, so the two renders must match bit for bit.
    EXPECT_EQ (outputs[0], outputs[1]);
    EXPECT_TRUE (std::all_of (outputs[0][0].begin(), outputs[0][0].end(), [] (float s) { return std::isfinite (s); }));
}
