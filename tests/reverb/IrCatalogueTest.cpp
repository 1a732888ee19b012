/*
 * Checks the embedded impulse-response catalogue: its names, stored lengths and memory layout,
 * that every instance shares one copy of the data, and, for each entry, traits a room response
 * should show. The helpers work on the meaningful samples, with the zero tail left out, at the
 * catalogue's native rate. They cover windowed energy, channel correlation, onset, a
 * Schroeder-curve T30, a band filter built from FilterBiquad, and kurtosis. One catalogue is built
 * on first use and shared by every test, and the parameterised fixture copies one entry's two
 * channels for each test.
 */
#include "reverb/IrCatalogue.h"
#include "reverb/FilterBiquad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
    constexpr double rate = IrCatalogue::nativeSampleRate;
    constexpr size_t window = 4800;  // 100 ms

    const IrCatalogue& catalogue()
    {
        // A function-local static, so the catalogue is built once on first use and kept for the
        // whole run.
        static const auto shared = std::make_unique<IrCatalogue>();
        return *shared;
    }

    std::vector<float> meaningful (const float* channel, const IrCatalogueEntry& entry)
    {
        // Copies all but the last zeroTailLength samples; entry.length must be at least that long.
        return { channel, channel + (entry.length - IrCatalogue::zeroTailLength) };
    }

    std::vector<double> windowEnergies (const std::vector<float>& left, const std::vector<float>& right)
    {
        std::vector<double> energies;
        // Only whole 100 ms windows are summed, and a shorter remainder at the end is dropped;
        // each window's energy adds both channels.
        for (size_t start = 0; start + window <= left.size(); start += window)
        {
            double e = 0.0;
            for (size_t n = start; n < start + window; ++n)
                e += static_cast<double> (left[n]) * left[n] + static_cast<double> (right[n]) * right[n];
            energies.push_back (e);
        }
        return energies;
    }

    double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t from)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t n = from; n < a.size(); ++n)
        {
            ab += static_cast<double> (a[n]) * b[n];
            aa += static_cast<double> (a[n]) * a[n];
            bb += static_cast<double> (b[n]) * b[n];
        }
        return ab / std::sqrt (aa * bb);
    }

    size_t onsetOf (const std::vector<float>& channel)
    {
        float peak = 0.0f;
        for (float s : channel)
            peak = std::max (peak, std::abs (s));
        size_t n = 0;
        // Returns the first sample reaching 5% of the channel's peak; the peak must be nonzero for
        // the loop to stop inside the vector.
        while (std::abs (channel[n]) < 0.05f * peak)
            ++n;
        return n;
    }

    // Seconds the Schroeder decay curve takes from -5 dB to -35 dB, times two: a T30 estimate.
    double t30 (const std::vector<float>& channel)
    {
        std::vector<double> remaining (channel.size());
        double sum = 0.0;
        // remaining[n] is the energy from n to the end (the Schroeder backward integral), so
        // remaining[0] equals sum and the curve starts at 0 dB.
        for (size_t n = channel.size(); n-- > 0;)
            remaining[n] = (sum += static_cast<double> (channel[n]) * channel[n]);
        auto crossing = [&] (double db)
        {
            size_t n = 0;
            // Finds the first sample where the curve is at or below db; if the curve never gets
            // there, the full length is used.
            while (n < remaining.size() && 10.0 * std::log10 (remaining[n] / sum) > db)
                ++n;
            return static_cast<double> (n) / rate;
        };
        // The 30 dB fall from -5 dB is doubled to estimate a 60 dB decay time: crossings at 0.1 s
        // and 0.9 s give 1.6 s.
        return 2.0 * (crossing (-35.0) - crossing (-5.0));
    }

    // Two cascaded Butterworth sections of the plug-in's own filter isolate a band.
    std::vector<float> filtered (std::vector<float> channel, float cutoff, bool lowpass)
    {
        // Two passes of a second-order section give a fourth-order slope, and each pass starts
        // from fresh states.
        for (int pass = 0; pass < 2; ++pass)
        {
            FilterBiquad filter;
            filter.init (lowpass);
            filter.cutoff = cutoff;
            filter.computeCoefficientsButterworth2ndOrder (rate);
            filter.processInPlace (channel.data(), static_cast<unsigned> (channel.size()));
        }
        return channel;
    }

    // Kurtosis: 3 for Gaussian noise, far higher for a few strong reflections among quiet ones.
    double kurtosis (const std::vector<float>& channel, size_t from, size_t to)
    {
        double mean = 0.0;
        for (size_t n = from; n < to; ++n)
            mean += channel[n];
        mean /= static_cast<double> (to - from);
        double m2 = 0.0, m4 = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            const double s2 = (channel[n] - mean) * (channel[n] - mean);
            m2 += s2;
            m4 += s2 * s2;
        }
        const double count = static_cast<double> (to - from);
        // The fourth central moment over the squared variance, both taken about the window's own
        // mean.
        return (m4 / count) / ((m2 / count) * (m2 / count));
    }
}

TEST (IrCatalogue, holdsTheSixVenuesInIndexOrderWithZeroPaddedNames)
{
    const char* expected[] = { "PALAU DE LA MUSICA", "UB - VESTIBULO", "MNAC - SALA OVAL", "UB - PARANINF", "LA MODEL", "REFUGI 307" };
    ASSERT_EQ (IrCatalogue::size(), 6);
    for (int index = 0; index < IrCatalogue::size(); ++index)
    {
        const auto& entry = catalogue()[index];
        EXPECT_STREQ (entry.name, expected[index]);
        const size_t used = std::strlen (entry.name);
        // Every byte after the terminator, up to the array's full size, must also be zero.
        EXPECT_TRUE (std::all_of (entry.name + used, entry.name + sizeof (entry.name), [] (char c) { return c == 0; }))
            << "entry " << index;
    }
}

TEST (IrCatalogue, embedsEveryEntryWithItsStoredLengthBackToBack)
{
    const uint32_t lengths[] = { 111920, 279553, 191918, 182233, 205335, 107038 };
    uint32_t total = 0;
    for (int index = 0; index < IrCatalogue::size(); ++index)
    {
        const auto& entry = catalogue()[index];
        EXPECT_EQ (entry.length, lengths[index]);
        EXPECT_EQ (IrCatalogue::storedLengths[static_cast<size_t> (index)], lengths[index]);
        // Eight bytes per sample position: the two float channels of an entry, stored one after
        // the other.
        EXPECT_EQ (IrCatalogue::embeddedSize (index), 8u * lengths[index]) << "resources/ir/ir_" << index << ".f32";
        // The right channel begins where the left one ends.
        EXPECT_EQ (entry.right, entry.left + entry.length);
        if (index > 0)
        {
            // Each entry starts where the previous entry's right channel ends, so all entries form
            // one contiguous block.
            EXPECT_EQ (entry.left, catalogue()[index - 1].right + catalogue()[index - 1].length);
        }
        total += entry.length;
    }
    EXPECT_EQ (total, 1077997u);
    EXPECT_EQ (IrCatalogue::totalSamplesPerChannel, 1077997u);
}

TEST (IrCatalogue, everyInstanceReadsTheSameEmbeddedDataWithoutACopy)
{
    const auto other = std::make_unique<IrCatalogue>();
    for (int index = 0; index < IrCatalogue::size(); ++index)
    {
        // The pointers themselves are compared, not the contents: both instances point into the
        // same embedded data.
        EXPECT_EQ ((*other)[index].left, catalogue()[index].left) << "entry " << index;
        EXPECT_EQ ((*other)[index].right, catalogue()[index].right) << "entry " << index;
    }
    // Nothing of the IR data lives inside the object.
    EXPECT_LT (sizeof (IrCatalogue), 4096u);
}

class IrCatalogueEntryTest : public testing::TestWithParam<int>
{
protected:
    // Members are initialised in declaration order, so entry is bound before left and right copy
    // from it.
    const IrCatalogueEntry& entry = catalogue()[GetParam()];
    std::vector<float> left = meaningful (entry.left, entry);
    std::vector<float> right = meaningful (entry.right, entry);
};

TEST_P (IrCatalogueEntryTest, isFiniteAndEndsEachChannelInTheZeroTail)
{
    const uint32_t meaningfulLength = entry.length - IrCatalogue::zeroTailLength;
    for (const float* channel : { entry.left, entry.right })
    {
        EXPECT_TRUE (std::all_of (channel, channel + entry.length, [] (float s) { return std::isfinite (s); }));
        // The last zeroTailLength samples must be exactly zero, while the meaningful part must
        // reach a peak above 0.1.
        EXPECT_TRUE (std::all_of (channel + meaningfulLength, channel + entry.length, [] (float s) { return s == 0.0f; }));
        const float peak =
            *std::max_element (channel, channel + meaningfulLength, [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_GT (std::abs (peak), 0.1f) << "the entry is not silent";
    }
}

TEST_P (IrCatalogueEntryTest, startsWithSilenceThenADirectSound)
{
    for (const auto* channel : { &left, &right })
    {
        const size_t onset = onsetOf (*channel);
        // The onset must come after more than 32 samples and before 480 samples, which is 10 ms at
        // 48 kHz; the lower bound also keeps onset - 32 positive below.
        EXPECT_GT (onset, 32u);
        EXPECT_LT (onset, 480u) << "more than 10 ms of silence";
        // Everything up to 32 samples before the onset counts as leading silence and must stay
        // below a thousandth of the direct sound, the peak of the 48 samples from the onset.
        const float leading = *std::max_element (channel->begin(), channel->begin() + static_cast<long> (onset - 32),
                                                 [] (float a, float b) { return std::abs (a) < std::abs (b); });
        const float direct =
            std::abs (*std::max_element (channel->begin() + static_cast<long> (onset), channel->begin() + static_cast<long> (onset + 48),
                                         [] (float a, float b) { return std::abs (a) < std::abs (b); }));
        EXPECT_LT (std::abs (leading), 1e-3f * direct) << "something before the direct sound";
    }
}

TEST_P (IrCatalogueEntryTest, fallsBySixtyDecibelsToItsEndWithoutALateBump)
{
    const auto energies = windowEnergies (left, right);
    // The loudest window is found first, so the rise check covers only the decay after it; the
    // last window must be 60 dB (a factor of 1e-6) below it.
    const size_t loudest = static_cast<size_t> (std::max_element (energies.begin(), energies.end()) - energies.begin());
    EXPECT_LT (energies.back(), 1e-6 * energies[loudest]);
    // Each window may exceed the one before by at most a factor of 1.4, about 1.5 dB.
    for (size_t i = loudest + 1; i < energies.size(); ++i)
        EXPECT_LT (energies[i], 1.4 * energies[i - 1]) << "window " << i << " rises by more than 1.5 dB";
    // No click at the very end either: the last samples have faded to nothing.
    for (const auto* channel : { &left, &right })
        EXPECT_LT (std::abs (channel->back()), 1e-6f);
}

TEST_P (IrCatalogueEntryTest, hasChannelsThatDifferInTheTail)
{
    // Correlation is measured from 0.2 s on, after the onset, and its magnitude must stay under
    // 0.9.
    EXPECT_LT (std::abs (correlation (left, right, static_cast<size_t> (0.2 * rate))), 0.9);
}

TEST_P (IrCatalogueEntryTest, decaysSlowerInTheLowsThanInTheHighs)
{
    // Lows come from a 300 Hz low-pass and highs from a 6 kHz high-pass, both on the left channel;
    // the lows must ring at least 1.3 times longer, and the highs must still last over 0.3 s.
    const double lows = t30 (filtered (left, 300.0f, true));
    const double highs = t30 (filtered (left, 6000.0f, false));
    EXPECT_GT (lows, 1.3 * highs) << "lows " << lows << " s, highs " << highs << " s";
    EXPECT_GT (highs, 0.3);
}

TEST_P (IrCatalogueEntryTest, hasSparseEarlyReflectionsBeforeADiffuseTail)
{
    const size_t onset = onsetOf (left);
    // The first 50 ms after the onset must have a kurtosis above 8.
    const double early = kurtosis (left, onset, onset + static_cast<size_t> (0.05 * rate));
    // Short windows, so that the tail's own decay hardly changes its level inside one.
    double tail = 0.0;
    const size_t shortWindow = static_cast<size_t> (0.05 * rate);
    // There are six 50 ms windows from 0.3 s to 0.6 s, each divided by 6 so that tail is their
    // mean; it must lie within 0.5 of 3.
    for (size_t start = static_cast<size_t> (0.3 * rate); start < static_cast<size_t> (0.6 * rate); start += shortWindow)
        tail += kurtosis (left, start, start + shortWindow) / 6.0;
    EXPECT_GT (early, 8.0);
    EXPECT_NEAR (tail, 3.0, 0.5) << "the tail is not Gaussian-like";
}

// One instance is made for each entry index, from 0 up to, but not including, numEntries.
INSTANTIATE_TEST_SUITE_P (AllVenues, IrCatalogueEntryTest, testing::Range (0, IrCatalogue::numEntries));
