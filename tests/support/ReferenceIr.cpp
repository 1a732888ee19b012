/*
 * Builds a double-precision reference IR in two stages. prepare drops the catalogue entry's zero
 * tail, converts the IR from 48 kHz to the host rate when needed and applies one gain. shape then
 * applies the decay envelope and the colour's low-pass and high-pass Butterworth sections. design
 * and run supply those sections, and butterworthMagnitude evaluates the same coefficients, so a
 * test can predict a filter's gain.
 */
#include "ReferenceIr.h"

#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace ReferenceIr
{
    namespace
    {
        constexpr double pi = 3.14159265358979323846;

        // Bilinear-transform Butterworth section, written out from the analogue prototype
        // H(s) = 1 / (s² + √2 s + 1) with a pre-warped cutoff.
        struct Section
        {
            double b0, b1, b2, a1, a2;
        };

        Section design (bool lowpass, double cutoff, double sampleRate)
        {
            // The cutoff is pre-warped. A cutoff of a quarter of the sample rate gives k =
            // tan(π/4) = 1, a0 = 2 + √2, a1 = 0, a2 = (2 − √2)/(2 + √2) ≈ 0.172 and a low-pass b0
            // ≈ 0.293.
            const double k = std::tan (pi * cutoff / sampleRate);
            const double q = std::sqrt (2.0);
            const double a0 = 1.0 + q * k + k * k;
            const double a1 = 2.0 * (k * k - 1.0) / a0;
            const double a2 = (1.0 - q * k + k * k) / a0;
            if (lowpass)
                return { k * k / a0, 2.0 * k * k / a0, k * k / a0, a1, a2 };
            return { 1.0 / a0, -2.0 / a0, 1.0 / a0, a1, a2 };
        }

        void run (const Section& s, std::vector<double>& x, size_t length)
        {
            double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
            for (size_t i = 0; i < length; ++i)
            {
                const double in = x[i];
                const double out = s.b0 * in + s.b1 * x1 + s.b2 * x2 - s.a1 * y1 - s.a2 * y2;
                x2 = x1;
                x1 = in;
                y2 = y1;
                y1 = out;
                x[i] = out;
            }
        }

        double decayFraction (float decay)
        {
            const double x = std::clamp ((double) decay, 0.0, 1.0);
            // Maps decay 0 to a fraction of 0.015 and decay 1 to 1.0, rising steeply towards the
            // top of the range.
            const double ratio = (std::pow (10.0, 2.15 * x) - 1.0) / (std::pow (10.0, 2.15) - 1.0);
            return ratio * 0.985 + 0.015;
        }
    }

    Channels prepare (const IrCatalogueEntry& entry, double sampleRate, int numChannels)
    {
        const uint32_t meaningful = entry.length - IrCatalogue::zeroTailLength;
        Channels result;
        uint32_t length = meaningful;

        // At 48 kHz both channels are copied whatever numChannels is, and only the converted
        // branch pads short results.
        if (sampleRate == 48000.0)
        {
            for (int c = 0; c < 2; ++c)
            {
                const float* source = c == 0 ? entry.left : entry.right;
                result[(size_t) c].assign (source, source + meaningful);
            }
        }
        else
        {
            const auto capacity = (uint32_t) std::ceil (meaningful * sampleRate / 48000.0) + 16;
            std::vector<float> left (capacity), right (capacity);
            const float* in[2] = { entry.left, entry.right };
            float* out[2] = { left.data(), right.data() };
            SamplerateConverter::convert (48000.0, sampleRate, in, out, meaningful, capacity, length);
            result[0].assign (left.begin(), left.begin() + length);
            result[1].assign (right.begin(), right.begin() + length);
            // A converted IR shorter than 24576 samples is zero-padded up to that length.
            if (length < 24576)
            {
                length = 24576;
                result[0].resize (length);
                result[1].resize (length);
            }
        }

        // Normalised at the IR's own rate; a converted IR has rate / 48 kHz times as many
        // samples of the same height, which the gain takes back out.
        double energy = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* source = c == 0 ? entry.left : entry.right;
            for (uint32_t i = 0; i < meaningful; ++i)
                energy += (double) source[i] * (double) source[i];
        }
        energy /= numChannels;
        // Energy is summed over the 48 kHz source and averaged over channels. Below 1e-7 the gain
        // falls back to 1. Energy 4 at 96 kHz gives 0.65 / 2 × 0.5 = 0.1625.
        const double gain = (energy > 1e-7 ? 0.65 / std::sqrt (energy) : 1.0) * 48000.0 / sampleRate;
        for (int c = 0; c < numChannels; ++c)
            for (double& s : result[(size_t) c])
                s *= gain;
        return result;
    }

    double lowpassCutoff (float color)
    {
        // Colour −1 gives 220 Hz, and colour 0 or above gives 20000 Hz.
        return color <= 0.0f ? 220.0 * std::pow (20000.0 / 220.0, 1.0 + color) : 20000.0;
    }

    double highpassCutoff (float color)
    {
        // Colour 1 gives 20 × 150 = 3000 Hz, and colour 0 or below stays at 20 Hz.
        return color <= 0.0f ? 20.0 : 20.0 * std::pow (150.0, (double) color);
    }

    Channels shape (const Channels& prepared, double sampleRate, int numChannels, float decay, float color)
    {
        const size_t length = prepared[0].size();
        const auto kept = (size_t) ((double) length * decayFraction (decay));
        // The envelope's time constant is the shorter of 1.5 s and 2.3 times the kept length. At
        // 48 kHz with 10000 kept samples, fade is 23000 samples.
        const double fade = std::min (1.5 * sampleRate, 2.3 * (double) kept);
        const double k = fade > 0.0 ? std::exp (-2.2 / fade) : 0.0;

        Channels result { std::vector<double> (length, 0.0), std::vector<double> (length, 0.0) };
        double y = 1.0;
        for (size_t i = 0; i < length; ++i)
        {
            // One-pole smoothing starts at 1 and holds towards 1 while i < kept, then decays
            // towards 0, so the cut is gradual.
            y = k * y + (1.0 - k) * (i < kept ? 1.0 : 0.0);
            for (int c = 0; c < numChannels; ++c)
                result[(size_t) c][i] = y * prepared[(size_t) c][i];
        }

        for (int c = 0; c < numChannels; ++c)
        {
            run (design (true, lowpassCutoff (color), sampleRate), result[(size_t) c], length);
            run (design (false, highpassCutoff (color), sampleRate), result[(size_t) c], length);
        }
        return result;
    }

    double butterworthMagnitude (bool lowpass, double cutoff, double sampleRate, double frequency)
    {
        const auto s = design (lowpass, cutoff, sampleRate);
        const auto z = std::polar (1.0, -2.0 * pi * frequency / sampleRate);
        // Here z stands for z⁻¹ = e^(−jω). At frequency 0 it is 1, where the low-pass gives 1 and
        // the high-pass gives 0, since 1 − 2 + 1 = 0.
        return std::abs ((s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z));
    }
}
