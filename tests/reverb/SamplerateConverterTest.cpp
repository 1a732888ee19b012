#include "reverb/SamplerateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
    constexpr double pi = 3.141592653589793;

    struct LengthCase
    {
        double outputRate;
        uint32_t inputLength;
        uint32_t expectedLength;
    };

    void PrintTo (const LengthCase& c, std::ostream* os)
    {
        *os << c.inputLength << " samples from 48000 to " << c.outputRate << " Hz";
    }

    std::vector<float> sine (double frequency, double rate, size_t length, float amplitude)
    {
        std::vector<float> signal (length);
        for (size_t n = 0; n < length; ++n)
            signal[n] = amplitude * static_cast<float> (std::sin (2.0 * pi * frequency * static_cast<double> (n) / rate));
        return signal;
    }

    // Amplitude and phase-free frequency estimate of a sine over [from, to): the amplitude by
    // correlation with the expected frequency, the frequency from the upward zero crossings.
    double amplitudeAt (const std::vector<float>& signal, double frequency, double rate, size_t from, size_t to)
    {
        double re = 0.0, im = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            const double angle = 2.0 * pi * frequency * static_cast<double> (n) / rate;
            re += signal[n] * std::cos (angle);
            im += signal[n] * std::sin (angle);
        }
        return 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (to - from);
    }

    double frequencyOf (const std::vector<float>& signal, double rate, size_t from, size_t to)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;
        for (size_t n = from + 1; n < to; ++n)
        {
            if (signal[n - 1] < 0.0f && signal[n] >= 0.0f)
            {
                const double position = static_cast<double> (n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
                if (first < 0.0)
                    first = position;
                else
                    ++crossings;
                last = position;
            }
        }
        return crossings * rate / (last - first);
    }
}

class SamplerateConverterLength : public testing::TestWithParam<LengthCase>
{};

TEST_P (SamplerateConverterLength, writesTheRoundedUpLengthToBothChannels)
{
    const auto [outputRate, inputLength, expectedLength] = GetParam();
    const std::vector<float> left (inputLength, 0.25f), right (inputLength, -0.5f);
    std::vector<float> outLeft (expectedLength + 16, 9.0f), outRight (expectedLength + 16, 9.0f);
    const float* input[2] = { left.data(), right.data() };
    float* output[2] = { outLeft.data(), outRight.data() };
    uint32_t outputLength = 0;

    SamplerateConverter::convert (48000.0, outputRate, input, output, inputLength, 3840000, outputLength);

    ASSERT_EQ (outputLength, expectedLength);
    // A constant stays that constant once the resampler's filter has settled, in each channel,
    // and nothing is written past the end.
    if (inputLength >= 1000)
    {
        EXPECT_NEAR (outLeft[outputLength / 2], 0.25f, 1e-3f);
        EXPECT_NEAR (outRight[outputLength / 2], -0.5f, 1e-3f);
    }
    for (size_t n = outputLength; n < outLeft.size(); ++n)
    {
        EXPECT_EQ (outLeft[n], 9.0f);
        EXPECT_EQ (outRight[n], 9.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, SamplerateConverterLength,
                          testing::Values (LengthCase { 44100.0, 95536, 87774 }, LengthCase { 96000.0, 95536, 191072 },
                                           LengthCase { 22050.0, 95536, 43887 }, LengthCase { 384000.0, 263169, 2105352 },
                                           LengthCase { 88200.0, 1, 2 }, LengthCase { 48000.0, 1000, 1000 }));

TEST (SamplerateConverter, stopsAtTheMaximumOutputLength)
{
    const std::vector<float> left (95536, 0.5f), right (95536, 0.5f);
    std::vector<float> outLeft (2000, 9.0f), outRight (2000, 9.0f);
    const float* input[2] = { left.data(), right.data() };
    float* output[2] = { outLeft.data(), outRight.data() };
    uint32_t outputLength = 0;

    SamplerateConverter::convert (48000.0, 96000.0, input, output, 95536, 1000, outputLength);

    EXPECT_EQ (outputLength, 1000u);
    for (const auto* channel : { &outLeft, &outRight })
    {
        EXPECT_NE ((*channel)[999], 9.0f);
        for (size_t n = 1000; n < channel->size(); ++n)
            ASSERT_EQ ((*channel)[n], 9.0f) << "written past the cap at " << n;
    }
}

TEST (SamplerateConverter, writesNothingForAnEmptyInput)
{
    float sample = 9.0f;
    const float* input[2] = { &sample, &sample };
    float* output[2] = { &sample, &sample };
    uint32_t outputLength = 123;
    SamplerateConverter::convert (48000.0, 44100.0, input, output, 0, 3840000, outputLength);
    EXPECT_EQ (outputLength, 0u);
    EXPECT_EQ (sample, 9.0f);
}

TEST (SamplerateConverter, copiesTheSamplesWhenTheRatesAreEqual)
{
    const auto left = sine (1000.0, 48000.0, 4800, 0.5f);
    const auto right = sine (250.0, 48000.0, 4800, -0.25f);
    std::vector<float> outLeft (4800), outRight (4800);
    const float* input[2] = { left.data(), right.data() };
    float* output[2] = { outLeft.data(), outRight.data() };
    uint32_t outputLength = 0;
    SamplerateConverter::convert (48000.0, 48000.0, input, output, 4800, 4800, outputLength);
    EXPECT_EQ (outLeft, left);
    EXPECT_EQ (outRight, right);
}

class SamplerateConverterSine : public testing::TestWithParam<double>
{};

TEST_P (SamplerateConverterSine, keepsEachChannelsFrequencyAndLevel)
{
    const double outputRate = GetParam();
    const uint32_t inputLength = 48000;
    const auto left = sine (1000.0, 48000.0, inputLength, 0.5f);
    const auto right = sine (3000.0, 48000.0, inputLength, 0.25f);
    std::vector<float> outLeft (400000), outRight (400000);
    const float* input[2] = { left.data(), right.data() };
    float* output[2] = { outLeft.data(), outRight.data() };
    uint32_t outputLength = 0;

    SamplerateConverter::convert (48000.0, outputRate, input, output, inputLength, 400000, outputLength);

    // Measure away from both ends, over whole cycles of the expected frequency.
    const size_t from = outputLength / 4, to = from + static_cast<size_t> (outputRate / 10.0);
    EXPECT_NEAR (frequencyOf (outLeft, outputRate, from, to), 1000.0, 0.5);
    EXPECT_NEAR (frequencyOf (outRight, outputRate, from, to), 3000.0, 0.5);
    // Within 0.5 dB of the input's level.
    EXPECT_NEAR (20.0 * std::log10 (amplitudeAt (outLeft, 1000.0, outputRate, from, to) / 0.5), 0.0, 0.5);
    EXPECT_NEAR (20.0 * std::log10 (amplitudeAt (outRight, 3000.0, outputRate, from, to) / 0.25), 0.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P (HostRates, SamplerateConverterSine, testing::Values (22050.0, 44100.0, 88200.0, 96000.0, 192000.0));

TEST (ResamplingAudioSource, deliversItsSamplesOnceThenSilence)
{
    std::vector<float> data (10);
    for (size_t n = 0; n < data.size(); ++n)
        data[n] = static_cast<float> (n + 1);
    ResamplingAudioSource source (data.data(), 10);
    source.prepareToPlay (16, 48000.0);

    juce::AudioBuffer<float> buffer (1, 16);
    for (int n = 0; n < 16; ++n)
        buffer.setSample (0, n, -7.0f);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 16));
    for (int n = 0; n < 10; ++n)
        EXPECT_EQ (buffer.getSample (0, n), static_cast<float> (n + 1));
    for (int n = 10; n < 16; ++n)
        EXPECT_EQ (buffer.getSample (0, n), 0.0f);
    EXPECT_EQ (source.position, 10);

    for (int n = 0; n < 16; ++n)
        buffer.setSample (0, n, -7.0f);
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 16));
    for (int n = 0; n < 16; ++n)
        EXPECT_EQ (buffer.getSample (0, n), 0.0f);
    EXPECT_EQ (source.position, 10);
    source.releaseResources();
}

TEST (ResamplingAudioSource, fillsOnlyTheRequestedRegionAcrossRequests)
{
    std::vector<float> data { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
    ResamplingAudioSource source (data.data(), 5);
    juce::AudioBuffer<float> buffer (2, 12);
    for (int channel = 0; channel < 2; ++channel)
        for (int n = 0; n < 12; ++n)
            buffer.setSample (channel, n, -7.0f);

    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 2, 3));
    source.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 5, 4));

    const float expectedFirst[12] = { -7, -7, 1, 2, 3, 4, 5, 0, 0, -7, -7, -7 };
    const float expectedSecond[12] = { -7, -7, 0, 0, 0, 0, 0, 0, 0, -7, -7, -7 };
    for (int n = 0; n < 12; ++n)
    {
        EXPECT_EQ (buffer.getSample (0, n), expectedFirst[n]) << "channel 0 sample " << n;
        EXPECT_EQ (buffer.getSample (1, n), expectedSecond[n]) << "channel 1 sample " << n;
    }
}
