#include "reverb/SamplerateConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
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

    std::vector<float> converted (const std::vector<float>& input, double inputRate, double outputRate)
    {
        const auto inputLength = (uint32_t) input.size();
        const uint32_t length =
            SamplerateConverter::convertedLength (inputRate, outputRate, inputLength, std::numeric_limits<uint32_t>::max());
        std::vector<float> output (length);
        const float* in[1] = { input.data() };
        float* out[1] = { output.data() };
        uint32_t written = 0;
        SamplerateConverter::convert (inputRate, outputRate, in, out, inputLength, length, written, 1);
        EXPECT_EQ (written, length);
        return output;
    }

    // |sum x[n] e^(-2 pi i f n / rate)|
    double magnitudeAt (const std::vector<float>& x, double frequency, double rate)
    {
        std::complex<double> sum = 0.0;
        const auto step = std::polar (1.0, -2.0 * pi * frequency / rate);
        std::complex<double> phasor = 1.0;
        for (float sample : x)
        {
            sum += (double) sample * phasor;
            phasor *= step;
        }
        return std::abs (sum);
    }

    double decibels (double ratio)
    {
        return 20.0 * std::log10 (std::max (ratio, 1e-30));
    }

    // The least-squares sine at frequency over [from, to) of x: its amplitude, and the RMS of what
    // is left (every other frequency: images, aliases, noise).
    struct SineFit
    {
        double amplitude, residual;
    };

    SineFit fitSine (const std::vector<float>& x, double frequency, double rate, size_t from, size_t to)
    {
        double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
        for (size_t n = from; n < to; ++n)
        {
            const double angle = 2.0 * pi * frequency * (double) n / rate;
            const double c = std::cos (angle), s = std::sin (angle);
            cc += c * c;
            ss += s * s;
            cs += c * s;
            xc += x[n] * c;
            xs += x[n] * s;
        }
        const double det = cc * ss - cs * cs;
        const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
        double rest = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            const double angle = 2.0 * pi * frequency * (double) n / rate;
            const double e = x[n] - a * std::cos (angle) - b * std::sin (angle);
            rest += e * e;
        }
        return { std::sqrt (a * a + b * b), std::sqrt (2.0 * rest / (double) (to - from)) };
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

// Every pair of rates from 8 to 384 kHz, each way.
struct RatePair
{
    double from, to;
};

void PrintTo (const RatePair& pair, std::ostream* os)
{
    *os << pair.from << " Hz to " << pair.to << " Hz";
}

namespace
{
    std::vector<RatePair> everyPairOfRates()
    {
        const double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
        std::vector<RatePair> pairs;
        for (double from : rates)
            for (double to : rates)
                if (from != to)
                    pairs.push_back ({ from, to });
        return pairs;
    }

    // What transparent means here.
    constexpr double flatWithinDb = 0.1;
    constexpr double passbandEnd = 0.45;      // of the lower rate
    constexpr double imagesBelowDb = -100.0;  // images and aliases, against the signal
    // Signals last 0.1 s; the impulse at 0.04 s falls on a whole sample at each of these rates,
    // and the filter's ringing (some 22 ms at the steepest) stays inside.
    constexpr double signalSeconds = 0.1;
    constexpr double impulseSeconds = 0.04;
    constexpr int frequenciesChecked = 48;
}

class SamplerateConverterPair : public testing::TestWithParam<RatePair>
{};

// An impulse in the middle stays a pulse at the same time, whose spectrum is flat
// within 0.1 dB up to 0.45 of the lower rate and, going up, has no images (100 dB down) from the
// input's Nyquist frequency to the output's.
TEST_P (SamplerateConverterPair, anImpulseStaysInPlaceFlatAndFreeOfImages)
{
    const auto [from, to] = GetParam();
    std::vector<float> input ((size_t) std::lround (signalSeconds * from), 0.0f);
    input[(size_t) std::lround (impulseSeconds * from)] = 1.0f;
    const auto output = converted (input, from, to);

    // It stays in place: going up (minimum phase) it starts where it was, within one output
    // sample, with nothing before it; going down (linear phase) its peak is where it was.
    float peak = 0.0f;
    for (float sample : output)
        peak = std::max (peak, std::abs (sample));
    const auto at = (double) std::lround (impulseSeconds * to);
    if (to > from)
    {
        const auto onset = std::find_if (output.begin(), output.end(), [peak] (float sample) { return std::abs (sample) > 1e-6f * peak; });
        EXPECT_NEAR ((double) (onset - output.begin()), at, 1.0) << "the pulse moved";
    }
    else
    {
        const auto top = std::find_if (output.begin(), output.end(), [peak] (float sample) { return std::abs (sample) == peak; });
        EXPECT_EQ ((double) (top - output.begin()), at) << "the pulse moved";
    }

    // A converted impulse sums to to / from (the same height, to / from as many samples).
    const double unity = to / from;
    const double lower = std::min (from, to), higher = std::max (from, to);
    double worstFlat = 0.0, worstImage = -300.0;
    for (int k = 0; k <= frequenciesChecked; ++k)
    {
        const double f = passbandEnd * lower * k / frequenciesChecked;
        worstFlat = std::max (worstFlat, std::abs (decibels (magnitudeAt (output, f, to) / unity)));
        if (to > from)
        {
            const double image = 0.5 * lower + (0.5 * higher - 0.5 * lower) * k / frequenciesChecked;
            worstImage = std::max (worstImage, decibels (magnitudeAt (output, image, to) / unity));
        }
    }
    EXPECT_LE (worstFlat, flatWithinDb);
    EXPECT_LE (worstImage, imagesBelowDb);
}

// Sines in the band keep their level within 0.1 dB with everything else (images going up,
// aliases going down) 100 dB under them; going down, sines above the output's Nyquist frequency
// leave nothing 100 dB over silence.
TEST_P (SamplerateConverterPair, sinesKeepTheirLevelAndAddNothingAndThoseAboveTheBandVanish)
{
    const auto [from, to] = GetParam();
    const double lower = std::min (from, to);
    const auto length = (size_t) std::lround (signalSeconds * from);
    const auto measured = [&] (double frequency)
    {
        const auto output = converted (sine (frequency, from, length, 0.5f), from, to);
        // Away from both ends, where the sine starts and stops.
        return fitSine (output, frequency, to, output.size() / 4, 3 * output.size() / 4);
    };
    for (const double fraction : { 0.01, 0.2, passbandEnd })
    {
        const auto fit = measured (fraction * lower);
        EXPECT_NEAR (decibels (fit.amplitude / 0.5), 0.0, flatWithinDb) << "sine at " << fraction << " of " << lower << " Hz";
        EXPECT_LE (decibels (fit.residual / fit.amplitude), imagesBelowDb) << "sine at " << fraction << " of " << lower << " Hz";
    }
    if (to < from)
        for (const double fraction : { 0.51, 0.7 })
            if (fraction * lower < 0.49 * from)
            {
                const auto output = converted (sine (fraction * lower, from, length, 0.5f), from, to);
                double rms = 0.0;
                for (size_t n = output.size() / 4; n < 3 * output.size() / 4; ++n)
                    rms += (double) output[n] * output[n];
                rms = std::sqrt (rms / (double) (output.size() / 2));
                EXPECT_LE (decibels (rms * std::sqrt (2.0) / 0.5), imagesBelowDb) << "sine at " << fraction << " of " << lower << " Hz";
            }
}

INSTANTIATE_TEST_SUITE_P (EveryPairOfRates, SamplerateConverterPair, testing::ValuesIn (everyPairOfRates()),
                          [] (const testing::TestParamInfo<RatePair>& caseInfo)
                          { return std::to_string ((int) caseInfo.param.from) + "to" + std::to_string ((int) caseInfo.param.to); });

// Converted up, an IR whose onset is its very first sample (a one-sample IR) loses nothing:
// flat within 0.1 dB, as one that starts later.
TEST (SamplerateConverter, anOnsetAtTheFirstSampleKeepsItsWholeBand)
{
    for (const auto& [from, to] : { RatePair { 8000.0, 384000.0 }, RatePair { 44100.0, 48000.0 }, RatePair { 48000.0, 96000.0 } })
    {
        std::vector<float> input ((size_t) std::lround (signalSeconds * from), 0.0f);
        input[0] = 1.0f;
        const auto output = converted (input, from, to);
        EXPECT_GT (std::abs (output[0]) + std::abs (output[1]), 0.0f) << from << " to " << to << ": the onset moved";
        for (int k = 0; k <= frequenciesChecked; ++k)
        {
            const double f = passbandEnd * std::min (from, to) * k / frequenciesChecked;
            ASSERT_NEAR (decibels (magnitudeAt (output, f, to) / (to / from)), 0.0, flatWithinDb)
                << from << " to " << to << " at " << f << " Hz";
        }
    }
}
