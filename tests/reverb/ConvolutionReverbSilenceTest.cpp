#include "ReverbTestSupport.h"

#include "RandomCallLengths.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    constexpr double silenceRate = 48000.0;
    constexpr size_t silenceRenderLength = 48000;  // 1 s
    constexpr size_t noiseEnds = 4800;
    // Inside the silence, past the pre-delay's 250 ms line (from where the reverb skips), the
    // dry/wet knob and the pre-delay move; the input resumes while the gain ramp (about 30 ms)
    // and the pre-delay's crossfade (20 ms) are under way, and stops again for good.
    constexpr size_t settingsMove = noiseEnds + 12500;
    constexpr size_t noiseResumes = settingsMove + 300;
    constexpr size_t noiseEndsAgain = noiseResumes + 2400;
    constexpr int longestCall = 1024;

    struct QuietCase
    {
        const char* name;
        int channels;
        bool offline;
    };
    [[maybe_unused]] void PrintTo (const QuietCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    std::vector<std::vector<float>> renderAcrossSilence (ConvolutionReverb& reverb, const QuietCase& c)
    {
        auto input = stereoNoise (silenceRenderLength, 11);
        for (auto& channel : input)
        {
            std::fill (channel.begin() + (long) noiseEnds, channel.begin() + (long) noiseResumes, 0.0f);
            std::fill (channel.begin() + (long) noiseEndsAgain, channel.end(), 0.0f);
        }
        // Non-finite samples are silence too.
        input[0][noiseEnds + 100] = std::numeric_limits<float>::quiet_NaN();
        input[1][noiseEndsAgain + 20000] = std::numeric_limits<float>::infinity();

        ConvolutionReverb::Settings before;
        before.irIndex = 5;  // the shortest venue
        before.dryWet = -0.3f;
        before.preDelayMs = 80.0f;
        auto after = before;
        after.dryWet = 0.4f;
        // Shorter than the time from the move to the fade's end: the new input reaches the
        // output while the fade still runs.
        after.preDelayMs = 5.0f;

        reverb.setNonRealtime (c.offline);
        reverb.prepare (silenceRate, longestCall, c.channels, before);
        std::vector<std::vector<float>> output (2, std::vector<float> (silenceRenderLength));
        const auto lengths = randomCallLengths (longestCall, 5, 4096);
        size_t position = 0;
        for (size_t k = 0; position < silenceRenderLength; ++k)
        {
            auto n = std::min<size_t> ((size_t) lengths[k % lengths.size()], silenceRenderLength - position);
            // The move and the resumption each start a call, so that the move is made in a
            // skipped call.
            for (const size_t boundary : { settingsMove, noiseResumes })
                if (position < boundary)
                    n = std::min (n, boundary - position);
            const float* in[2] = { input[0].data() + position, input[1].data() + position };
            float* out[2] = { output[0].data() + position, output[1].data() + position };
            reverb.process (in, out, (int) n, position < settingsMove ? before : after);
            position += n;
        }
        return output;
    }
}

class ReverbSilence : public testing::TestWithParam<QuietCase>
{};

// Silence after silence longer than the pre-delay's line skips the gains, the pre-delay and the
// mix; the output stays bit for bit what a reverb that never skips gives, through a dry/wet and
// a pre-delay move made in the silence and still under way when the input resumes.
TEST_P (ReverbSilence, skipsTheDryWetAndPreDelayWorkAndStaysExact)
{
    ConvolutionReverb skipping, reference;
    ReverbAccess::disableSilenceSkipping (reference);
    const auto skipped = renderAcrossSilence (skipping, GetParam());
    const auto expected = renderAcrossSilence (reference, GetParam());

    // Skipped: at least the last silence after the pre-delay's line (250 ms) but one call.
    const size_t span = PreDelay::samplesFor (PreDelay::maxMilliseconds, silenceRate) + 1;
    EXPECT_GE (ReverbAccess::quietSamples (skipping), silenceRenderLength - noiseEndsAgain - span - longestCall);
    EXPECT_EQ (ReverbAccess::quietSamples (reference), 0u);
    for (int c = 0; c < GetParam().channels; ++c)
        for (size_t i = 0; i < silenceRenderLength; ++i)
            ASSERT_EQ (std::memcmp (&skipped[(size_t) c][i], &expected[(size_t) c][i], sizeof (float)), 0)
                << "channel " << c << ", sample " << i << ": " << skipped[(size_t) c][i] << " against " << expected[(size_t) c][i];
}

INSTANTIATE_TEST_SUITE_P (Layouts, ReverbSilence,
                          testing::Values (QuietCase { "stereoOffline", 2, true }, QuietCase { "monoOffline", 1, true },
                                           QuietCase { "stereoRealTime", 2, false }),
                          [] (const testing::TestParamInfo<QuietCase>& caseInfo) { return std::string (caseInfo.param.name); });
