#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr double toneFrequency = 440.0;
    // Long enough for the tone to have passed through the whole of the longest venue IR (5.5 s),
    // then measured over a whole number of periods.
    constexpr double settleSeconds = 6.0;
    constexpr double measureSeconds = 0.5;
    constexpr double referenceRate = 48000.0;

    // The wet level (dB RMS over both channels) of a steady 440 Hz tone at `rate`, IR `ir`, with
    // only the wet path sounding.
    double wetToneLevel (double rate, int ir)
    {
        ConvolutionReverb::Settings settings;
        settings.dryWet = 1.0f;
        settings.irIndex = ir;
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        EXPECT_TRUE (reverb.prepare (rate, 4096, 2, settings));

        const auto settle = (size_t) std::lround (settleSeconds * rate);
        const auto measure = (size_t) std::lround (std::round (measureSeconds * toneFrequency) / toneFrequency * rate);
        std::vector<std::vector<float>> tone (2, std::vector<float> (settle + measure));
        for (size_t i = 0; i < tone[0].size(); ++i)
            tone[0][i] = tone[1][i] = (float) (0.5 * std::sin (2.0 * pi * toneFrequency * (double) i / rate));
        const auto wet = renderPattern (reverb, tone, { 4096 }, settings);

        double energy = 0.0;
        for (const auto& channel : wet)
            for (size_t i = settle; i < channel.size(); ++i)
                energy += (double) channel[i] * channel[i];
        return 10.0 * std::log10 (energy / (2.0 * (double) measure));
    }
}

class ReverbRateLevel : public testing::TestWithParam<double>
{};

TEST_P (ReverbRateLevel, aTonesWetLevelIsTheSameAsAt48kHz)
{
    const double rate = GetParam();
    for (int ir : { 0, 1 })
    {
        const double reference = wetToneLevel (referenceRate, ir);
        EXPECT_NEAR (wetToneLevel (rate, ir), reference, 0.3) << "IR " << ir << " at " << rate << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (SessionRates, ReverbRateLevel,
                          testing::Values (8000.0, 11025.0, 22050.0, 32000.0, 44100.0, 96000.0, 192000.0, 384000.0),
                          [] (const testing::TestParamInfo<double>& caseInfo) { return "at" + std::to_string ((int) caseInfo.param); });
