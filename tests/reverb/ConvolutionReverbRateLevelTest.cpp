#include "ReverbTestSupport.h"
#include "reverb/SamplerateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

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

    // The wet level (dB RMS over both channels) of white noise at `rate` through venue `ir`, or
    // userIr when there is one, once the IR (at most settle seconds) is filled. White noise
    // weighs every frequency alike, as the level's energy per second does.
    double wetNoiseLevel (double rate, int ir, std::shared_ptr<const UserIr> userIr, double settle)
    {
        constexpr double noiseSeconds = 1.0;
        ConvolutionReverb::Settings settings;
        settings.dryWet = 1.0f;
        settings.irIndex = ir;
        settings.userIrId = userIr != nullptr ? 1 : 0;
        ConvolutionReverb reverb;
        reverb.setNonRealtime (true);
        reverb.setUserIr (std::move (userIr));
        EXPECT_TRUE (reverb.prepare (rate, 4096, 2, settings));

        const auto settled = (size_t) std::lround (settle * rate);
        const auto measure = (size_t) std::lround (noiseSeconds * rate);
        const auto wet = renderPattern (reverb, stereoNoise (settled + measure, 3), { 4096 }, settings);
        double energy = 0.0;
        for (const auto& channel : wet)
            for (size_t i = settled; i < channel.size(); ++i)
                energy += (double) channel[i] * channel[i];
        return 10.0 * std::log10 (energy / (2.0 * (double) measure));
    }

    // A venue as a file of the same room recorded at fileRate would hold it: its meaningful
    // samples converted from the venues' rate.
    std::shared_ptr<const UserIr> venueRecordedAt (int venue, double fileRate)
    {
        const IrCatalogue catalogue;
        const auto& entry = catalogue[venue];
        const uint32_t length = entry.length - IrCatalogue::zeroTailLength;
        const uint32_t converted =
            SamplerateConverter::convertedLength (referenceRate, fileRate, length, std::numeric_limits<uint32_t>::max());
        auto ir = std::make_shared<UserIr>();
        ir->sampleRate = fileRate;
        ir->numChannels = 2;
        for (auto& channel : { &ir->channels[0], &ir->channels[1] })
            channel->resize (converted);
        const float* input[2] = { entry.left, entry.right };
        float* output[2] = { ir->channels[0].data(), ir->channels[1].data() };
        uint32_t written = 0;
        SamplerateConverter::convert (referenceRate, fileRate, input, output, length, converted, written);
        return ir;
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

// The same room recorded at any rate plays at the venue's wet level, at every session rate: a
// file is brought to the venues' level by its energy per second, not per sample. (Venue 0, the
// shortest. The 8 kHz recording holds only what the room has below 4 kHz, brought to the whole
// room's energy: the same level for broadband sound, though not at each frequency.)
TEST (ReverbRateLevel, aFileOfAVenueRecordedAtAnyRatePlaysAtTheVenuesLevel)
{
    constexpr int venue = 0;
    constexpr double settle = 2.5;  // venue 0 lasts 2.3 s
    for (double sessionRate : { 44100.0, 48000.0, 96000.0 })
    {
        const double reference = wetNoiseLevel (sessionRate, venue, nullptr, settle);
        for (double fileRate : { 8000.0, 44100.0, 96000.0, 192000.0 })
            EXPECT_NEAR (wetNoiseLevel (sessionRate, venue, venueRecordedAt (venue, fileRate), settle), reference, 0.3)
                << "file at " << fileRate << " Hz in a session at " << sessionRate << " Hz";
    }
}
