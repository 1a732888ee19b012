/*
 * Tests FilterBiquad, a second-order section: its defaults, what init resets, and that computing
 * coefficients touches only the coefficients. They also check that the Butterworth design matches
 * the analogue prototype seen through the bilinear transform. powerResponse evaluates the transfer
 * function from the coefficients on the unit circle, and prototypeResponse gives the target to
 * compare with. The impulse test runs processInPlace against the difference equation in double
 * precision, split over two calls. makeFilter keeps the call order the filter needs: init, then
 * cutoff, then computeCoefficientsButterworth2ndOrder.
 */
#include "reverb/FilterBiquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace
{
    constexpr double pi = 3.141592653589793;

    FilterBiquad makeFilter (bool lowpass, float cutoff, double sampleRate)
    {
        FilterBiquad filter;
        filter.init (lowpass);
        filter.cutoff = cutoff;
        filter.computeCoefficientsButterworth2ndOrder (sampleRate);
        return filter;
    }

    // |H|^2 of the section at `frequency`, from its coefficients.
    double powerResponse (const FilterBiquad& f, double frequency, double sampleRate)
    {
        // z1 is e^(-jω) with ω = 2π f / fs; a1 and a2 enter with a plus sign, so the denominator
        // is 1 + a1 z^-1 + a2 z^-2.
        const std::complex<double> z1 = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
        const std::complex<double> h = (f.b0 + f.b1 * z1 + f.b2 * z1 * z1) / (1.0 + f.a1 * z1 + f.a2 * z1 * z1);
        return std::norm (h);
    }

    // The analogue Butterworth prototype (order 2) seen through the bilinear transform with the
    // cutoff pre-warped: |H|^2 = 1 / (1 + r^4) for the low-pass and r^4 / (1 + r^4) for the
    // high-pass, with r = tan(pi f / fs) / tan(pi fc / fs).
    double prototypeResponse (bool lowpass, double frequency, double cutoff, double sampleRate)
    {
        // At f = fc, r = 1 and both forms give 0.5; for a low-pass at r = 2, |H|^2 = 1 / 17 ≈
        // 0.059.
        const double r = std::tan (pi * frequency / sampleRate) / std::tan (pi * cutoff / sampleRate);
        const double r4 = r * r * r * r;
        return lowpass ? 1.0 / (1.0 + r4) : r4 / (1.0 + r4);
    }

    struct FilterCase
    {
        bool lowpass;
        float cutoff;
        double sampleRate;
    };

    void PrintTo (const FilterCase& c, std::ostream* os)
    {
        *os << (c.lowpass ? "low-pass " : "high-pass ") << c.cutoff << " Hz at " << c.sampleRate << " Hz";
    }
}

TEST (FilterBiquad, startsAsALowpassAt20kHzWithEverythingZero)
{
    // Default-constructed with no init: the test expects every coefficient and state to be zero.
    const FilterBiquad filter;
    EXPECT_EQ (filter.cutoff, 20000.0f);
    EXPECT_TRUE (filter.isLowpass);
    for (double value : { filter.state1, filter.state2, filter.b0, filter.b1, filter.b2, filter.a1, filter.a2 })
        EXPECT_EQ (value, 0.0);
}

TEST (FilterBiquad, initSetsTheTypeAndPassesThroughButKeepsTheCutoff)
{
    FilterBiquad filter = makeFilter (true, 440.0f, 48000.0);
    filter.state1 = 0.25;
    filter.state2 = -0.5;
    // init on a filter that already has coefficients and states turns it into a pass-through with
    // b0 = 1, clears the states and keeps the cutoff.
    filter.init (false);
    EXPECT_FALSE (filter.isLowpass);
    EXPECT_EQ (filter.cutoff, 440.0f);
    EXPECT_EQ (filter.state1, 0.0);
    EXPECT_EQ (filter.state2, 0.0);
    EXPECT_EQ (filter.b0, 1.0);
    for (double value : { filter.b1, filter.b2, filter.a1, filter.a2 })
        EXPECT_EQ (value, 0.0);

    std::vector<float> signal { 0.5f, -1.0f, 0.25f, 3.0f };
    const auto original = signal;
    filter.processInPlace (signal.data(), static_cast<unsigned> (signal.size()));
    // With b0 = 1 and all other terms zero, each sample passes through bit for bit.
    EXPECT_EQ (signal, original);
    filter.exit();
}

TEST (FilterBiquad, computingCoefficientsLeavesStatesAndCutoffAlone)
{
    FilterBiquad filter;
    filter.init (true);
    filter.cutoff = 1000.0f;
    filter.state1 = 0.125;
    filter.state2 = -0.0625;
    // The states survive, so a cutoff change during playback keeps the filter's memory of past
    // samples.
    filter.computeCoefficientsButterworth2ndOrder (44100.0);
    EXPECT_EQ (filter.state1, 0.125);
    EXPECT_EQ (filter.state2, -0.0625);
    EXPECT_EQ (filter.cutoff, 1000.0f);
}

class FilterBiquadResponse : public testing::TestWithParam<FilterCase>
{};

TEST_P (FilterBiquadResponse, matchesTheButterworthPrototype)
{
    const auto [lowpass, cutoff, sampleRate] = GetParam();
    const FilterBiquad filter = makeFilter (lowpass, cutoff, sampleRate);
    const double nyquist = 0.5 * sampleRate;

    // 3 dB down at the cutoff, whatever the rate.
    EXPECT_NEAR (powerResponse (filter, cutoff, sampleRate), 0.5, 1e-9);

    // Frequencies from 0.999 of Nyquist upward are skipped, since the prototype's tan grows
    // without bound there; 20 kHz at 48 kHz keeps 1.1 (22 kHz) and skips 2.0 (40 kHz).
    for (double ratio : { 0.01, 0.1, 0.5, 0.9, 1.1, 2.0, 4.0, 10.0 })
    {
        const double frequency = cutoff * ratio;
        if (frequency >= 0.999 * nyquist)
            continue;
        EXPECT_NEAR (powerResponse (filter, frequency, sampleRate), prototypeResponse (lowpass, frequency, cutoff, sampleRate), 1e-9)
            << "at " << frequency << " Hz";
    }

    // These evaluate H at z = 1 (DC) and at z = -1 (Nyquist), where the odd-power terms change
    // sign.
    const double dcGain = (filter.b0 + filter.b1 + filter.b2) / (1.0 + filter.a1 + filter.a2);
    const double nyquistGain = (filter.b0 - filter.b1 + filter.b2) / (1.0 - filter.a1 + filter.a2);
    if (lowpass)
    {
        // Low cutoffs leave 1 + a1 + a2 tiny, so allow for its rounding.
        EXPECT_NEAR (dcGain, 1.0, 1e-9);
        // The low-pass must have a zero at Nyquist, within 1e-12.
        EXPECT_NEAR (nyquistGain, 0.0, 1e-12);
    }
    else
    {
        // For the high-pass, the numerator at DC must cancel exactly, not just to within rounding.
        EXPECT_EQ (filter.b0 + filter.b1 + filter.b2, 0.0);
        EXPECT_NEAR (nyquistGain, 1.0, 1e-12);
    }
}

TEST_P (FilterBiquadResponse, runsTheRecurrenceOnAnImpulseAcrossCalls)
{
    const auto [lowpass, cutoff, sampleRate] = GetParam();
    FilterBiquad filter = makeFilter (lowpass, cutoff, sampleRate);

    // Reference: the direct-form difference equation in double precision.
    constexpr int length = 256;
    std::vector<double> expected (length);
    for (int n = 0; n < length; ++n)
    {
        // The input is a unit impulse at n = 0; x1 and x2 are the same impulse delayed by one and
        // two samples.
        const double x0 = n == 0 ? 1.0 : 0.0, x1 = n == 1 ? 1.0 : 0.0, x2 = n == 2 ? 1.0 : 0.0;
        expected[static_cast<size_t> (n)] = filter.b0 * x0 + filter.b1 * x1 + filter.b2 * x2
                                            - (n >= 1 ? filter.a1 * expected[static_cast<size_t> (n - 1)] : 0.0)
                                            - (n >= 2 ? filter.a2 * expected[static_cast<size_t> (n - 2)] : 0.0);
    }

    // The states carry over, so two calls give the same as one.
    std::vector<float> impulse (length, 0.0f);
    impulse[0] = 1.0f;
    // The split at sample 100 makes the second call start from the states left by the first; the
    // 1e-6 tolerance allows for float samples set against a double reference.
    filter.processInPlace (impulse.data(), 100);
    filter.processInPlace (impulse.data() + 100, length - 100);
    for (int n = 0; n < length; ++n)
        EXPECT_NEAR (impulse[static_cast<size_t> (n)], expected[static_cast<size_t> (n)], 1e-6) << "sample " << n;
}

// The cases cover cutoffs near Nyquist (20 kHz at 44.1 kHz, 3 kHz at 8 kHz) and far below it (220
// Hz at 384 kHz, 20 Hz at 192 kHz), the two ends of the tan warping.
INSTANTIATE_TEST_SUITE_P (CutoffsAndRates, FilterBiquadResponse,
                          testing::Values (FilterCase { true, 20000.0f, 48000.0 }, FilterCase { true, 20000.0f, 44100.0 },
                                           FilterCase { true, 220.0f, 48000.0 }, FilterCase { true, 220.0f, 384000.0 },
                                           FilterCase { true, 1000.0f, 22050.0 }, FilterCase { true, 5000.0f, 96000.0 },
                                           FilterCase { false, 20.0f, 48000.0 }, FilterCase { false, 20.0f, 192000.0 },
                                           FilterCase { false, 3000.0f, 44100.0 }, FilterCase { false, 3000.0f, 8000.0 },
                                           FilterCase { false, 400.0f, 96000.0 }, FilterCase { false, 10000.0f, 48000.0 }));
