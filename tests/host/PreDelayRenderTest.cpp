// --pre-delay end to end through the built bundle: the wet path comes out that many samples
// later, rounded at the file's rate, and the dry path as it was.

#include "RenderToolRender.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

TEST (PreDelayRender, delaysTheWetPathByTheRoundedSamplesAndLeavesTheDryPath)
{
    const WavFiles::ScratchDirectory scratch;
    constexpr double rate = 44100.0;
    constexpr int delay = 551;  // round(12.5 ms * 44.1 kHz)
    const auto input = scratch["burst.wav"];
    const auto burst = WavFiles::noiseBurst (2, (int) (0.3 * rate));
    ASSERT_TRUE (WavFiles::write (input, burst, rate));

    const auto plain = renderWith ({ "--ir", "2", "--block-pattern", "300,7" }, input, scratch["plain.wav"]);
    const auto delayed = renderWith ({ "--ir", "2", "--pre-delay", "12.5", "--block", "256" }, input, scratch["delayed.wav"]);
    ASSERT_EQ (delayed.getNumSamples(), plain.getNumSamples());
    const float peak = plain.getMagnitude (0, plain.getNumSamples());

    // Both paths at full level: output = dry + wet, so wet = output - input.
    const auto dryAt = [&] (int c, int i) { return i >= 0 && i < burst.getNumSamples() ? burst.getSample (c, i) : 0.0f; };
    for (int c = 0; c < 2; ++c)
    {
        float worst = 0.0f;
        for (int i = 0; i < delayed.getNumSamples(); ++i)
        {
            const float wet = i < delay ? 0.0f : plain.getSample (c, i - delay) - dryAt (c, i - delay);
            worst = std::max (worst, std::abs (delayed.getSample (c, i) - (dryAt (c, i) + wet)));
        }
        EXPECT_LE (worst, 2e-5f * peak) << "channel " << c;
    }
}
