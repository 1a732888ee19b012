/*
 * Measures a stored IR pair. readIrFile decodes the little-endian file into two float channels.
 * printMeasurement then prints, in order: octave-band T30 and EDT averaged over both channels, the
 * fall of energy over 100 ms windows, the onset and anything ahead of it, left/right correlations,
 * the direct-to-reverberant ratio and the strongest early reflections per channel. Each channel
 * gets one zero-padded spectrum. bandDecay weights it per band, returns it to time and integrates
 * it backwards, and slopeBetween fits the resulting decay curve.
 */
#include "Measurement.h"

#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace
{
    using Spectrum::Complex;

    struct Decay
    {
        double t30;
        double edt;
    };

    // Least-squares slope (dB per second) of the decay curve between two levels.
    double slopeBetween (const std::vector<double>& curveDb, double upperDb, double lowerDb, double sampleRate)
    {
        // The curve never rises, so first is the first sample at or below upperDb and last the
        // first at or below lowerDb; the fit covers [first, last).
        size_t first = 0;
        while (first < curveDb.size() && curveDb[first] > upperDb)
            ++first;
        size_t last = first;
        while (last < curveDb.size() && curveDb[last] > lowerDb)
            ++last;
        // 0 marks a failed fit: the curve never reaches lowerDb, or fewer than two samples lie
        // between the levels.
        if (last >= curveDb.size() || last - first < 2)
            return 0.0;
        double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
        const double count = static_cast<double> (last - first);
        for (size_t n = first; n < last; ++n)
        {
            const double t = static_cast<double> (n) / sampleRate;
            sumT += t;
            sumY += curveDb[n];
            sumTT += t * t;
            sumTY += t * curveDb[n];
        }
        // Ordinary least-squares slope of level against time: a fall of 30 dB over 0.5 s gives -60
        // dB/s.
        return (count * sumTY - sumT * sumY) / (count * sumTT - sumT * sumT);
    }

    Decay bandDecay (const std::vector<Complex>& spectrum, size_t length, int band, double sampleRate)
    {
        const size_t size = spectrum.size();
        std::vector<Complex> filtered (size);
        for (size_t bin = 0; bin < size; ++bin)
        {
            const size_t mirrored = bin <= size / 2 ? bin : size - bin;
            // The band weight is read at the mirrored frequency, so it is real and symmetric, and
            // the filtered signal stays real with no phase shift.
            filtered[bin] = spectrum[bin]
                            * Spectrum::measurementWeight (band, static_cast<double> (mirrored) * sampleRate / static_cast<double> (size));
        }
        // The spectrum spans at least twice the signal's length, so the filter's spread before
        // time zero wraps into the padding at the end, not onto the first `length` samples.
        Spectrum::fft (filtered, true);

        std::vector<double> curve (length);
        double sum = 0.0;
        // Schroeder integral: curve[n] holds the energy from n to the end, so after the loop sum
        // is the total and the normalised curve starts at 0 dB.
        for (size_t n = length; n-- > 0;)
        {
            sum += filtered[n].real() * filtered[n].real();
            curve[n] = sum;
        }
        // The 1e-30 floor (-300 dB) keeps log10 finite where the remaining energy reaches zero.
        for (auto& value : curve)
            value = 10.0 * std::log10 (std::max (value / sum, 1e-30));

        const double t30Slope = slopeBetween (curve, -5.0, -35.0, sampleRate);
        const double edtSlope = slopeBetween (curve, 0.0, -10.0, sampleRate);
        // -60 / slope extrapolates the fit to a 60 dB fall: -60 dB/s gives 1 s. A flat or rising
        // fit reports 0.
        return { t30Slope < 0.0 ? -60.0 / t30Slope : 0.0, edtSlope < 0.0 ? -60.0 / edtSlope : 0.0 };
    }

    std::vector<Complex> spectrumOf (const std::vector<float>& channel)
    {
        // Padding to a power of two at least twice the length: 30,000 samples give 65,536.
        std::vector<Complex> spectrum (Spectrum::powerOfTwoAtLeast (2 * channel.size()));
        for (size_t n = 0; n < channel.size(); ++n)
            spectrum[n] = channel[n];
        Spectrum::fft (spectrum, false);
        return spectrum;
    }

    double correlation (const std::vector<float>& a, const std::vector<float>& b, size_t from, size_t to, long lag)
    {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (size_t n = from; n < to; ++n)
        {
            const long m = static_cast<long> (n) + lag;
            const double x = a[n];
            // Samples of b shifted outside its range count as zero.
            const double y = m >= 0 && m < static_cast<long> (b.size()) ? b[static_cast<size_t> (m)] : 0.0;
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        // The result lies in -1 ... 1; a silent stretch in either channel gives 0.
        return aa > 0.0 && bb > 0.0 ? ab / std::sqrt (aa * bb) : 0.0;
    }

    void printEarlyReflections (const char* label, const std::vector<float>& channel, size_t onset, double sampleRate)
    {
        // Local maxima of |x| within 80 ms of the direct sound, at least 0.5 ms apart, at most
        // 20 dB below the direct sound, the eight strongest in time order.
        size_t directIndex = onset;
        // The direct sound is the largest sample within 3 ms of the given onset, and reflection
        // times count from it.
        for (size_t n = onset; n < std::min (channel.size(), onset + static_cast<size_t> (0.003 * sampleRate)); ++n)
            if (std::abs (channel[n]) > std::abs (channel[directIndex]))
                directIndex = n;
        onset = directIndex;
        const size_t end = std::min (channel.size(), onset + static_cast<size_t> (0.08 * sampleRate));
        const long guard = static_cast<long> (0.0005 * sampleRate);
        const double direct = std::abs (channel[onset]);
        std::vector<std::pair<size_t, double>> peaks;
        for (size_t n = onset; n < end; ++n)
        {
            const double v = std::abs (channel[n]);
            // 0.1 in amplitude is the -20 dB limit.
            if (v < direct * 0.1)
                continue;
            bool isPeak = true;
            // A peak has no strictly larger sample within ±0.5 ms, so equal neighbours both count.
            for (long k = -guard; k <= guard && isPeak; ++k)
            {
                const long m = static_cast<long> (n) + k;
                if (k != 0 && m >= 0 && m < static_cast<long> (channel.size()) && std::abs (channel[static_cast<size_t> (m)]) > v)
                    isPeak = false;
            }
            if (isPeak)
                peaks.emplace_back (n, v);
        }
        std::sort (peaks.begin(), peaks.end(), [] (auto& a, auto& b) { return a.second > b.second; });
        if (peaks.size() > 8)
            peaks.resize (8);
        // After keeping the eight strongest, pairs compare by index first, which restores time
        // order.
        std::sort (peaks.begin(), peaks.end());
        std::printf ("  early reflections %s (ms after onset: dB re direct):", label);
        for (auto& [n, v] : peaks)
            std::printf (" %.1f:%.1f", static_cast<double> (n - onset) * 1000.0 / sampleRate, 20.0 * std::log10 (v / direct));
        std::printf ("\n");
    }
}

bool readIrFile (const std::string& path, unsigned zeroTail, ChannelPair& result)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return false;
    std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // Each sample is four bytes in two channels, so stored is the per-channel length with tail. A
    // partial frame, or a file no longer than the tail, fails.
    const size_t stored = bytes.size() / 8;
    if (stored <= zeroTail || bytes.size() % 8 != 0)
        return false;
    auto sampleAt = [&bytes] (size_t index)
    {
        // Assembled byte by byte, so the little-endian format decodes the same on any host.
        const uint32_t bits = static_cast<uint32_t> (bytes[4 * index]) | static_cast<uint32_t> (bytes[4 * index + 1]) << 8
                              | static_cast<uint32_t> (bytes[4 * index + 2]) << 16 | static_cast<uint32_t> (bytes[4 * index + 3]) << 24;
        float value;
        static_assert (sizeof (value) == sizeof (bits));
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    };
    const size_t meaningful = stored - zeroTail;
    result.left.resize (meaningful);
    result.right.resize (meaningful);
    for (size_t n = 0; n < meaningful; ++n)
    {
        result.left[n] = sampleAt (n);
        // The right channel begins after the left's whole stored length, tail included.
        result.right[n] = sampleAt (stored + n);
    }
    return true;
}

void printMeasurement (const char* title, const ChannelPair& ir, double sampleRate)
{
    const size_t length = ir.left.size();
    std::printf ("%s: %zu samples (%.3f s)\n", title, length, static_cast<double> (length) / sampleRate);

    const auto leftSpectrum = spectrumOf (ir.left);
    const auto rightSpectrum = spectrumOf (ir.right);
    std::printf ("  band Hz      ");
    for (double centre : Spectrum::bandCentres)
        std::printf ("%7.0f", centre);
    std::printf ("\n");
    Decay decays[Spectrum::numBands];
    for (int band = 0; band < Spectrum::numBands; ++band)
    {
        const Decay l = bandDecay (leftSpectrum, length, band, sampleRate);
        const Decay r = bandDecay (rightSpectrum, length, band, sampleRate);
        decays[band] = { 0.5 * (l.t30 + r.t30), 0.5 * (l.edt + r.edt) };
    }
    std::printf ("  T30 s        ");
    for (auto& d : decays)
        std::printf ("%7.2f", d.t30);
    std::printf ("\n  EDT s        ");
    for (auto& d : decays)
        std::printf ("%7.2f", d.edt);
    std::printf ("\n");

    // Energy in 100 ms windows: the fall from the loudest to the last, the largest rise after it.
    const size_t window = static_cast<size_t> (0.1 * sampleRate);
    std::vector<double> energies;
    // Only whole windows count; a trailing part shorter than 100 ms is dropped.
    for (size_t start = 0; start + window <= length; start += window)
    {
        double e = 0.0;
        for (size_t n = start; n < start + window; ++n)
            e += static_cast<double> (ir.left[n]) * ir.left[n] + static_cast<double> (ir.right[n]) * ir.right[n];
        energies.push_back (e);
    }
    const size_t loudest = static_cast<size_t> (std::max_element (energies.begin(), energies.end()) - energies.begin());
    // Stays at -1e9 when the loudest window is the last.
    double largestRise = -1e9;
    for (size_t i = loudest + 1; i < energies.size(); ++i)
        largestRise = std::max (largestRise, 10.0 * std::log10 (energies[i] / energies[i - 1]));
    std::printf ("  100 ms windows: loudest #%zu, last %.1f dB below it, largest rise after it %.2f dB\n", loudest,
                 10.0 * std::log10 (energies[loudest] / std::max (energies.back(), 1e-300)), largestRise);

    size_t onset = 0;
    float peak = 0.0f;
    for (size_t n = 0; n < length; ++n)
        peak = std::max ({ peak, std::abs (ir.left[n]), std::abs (ir.right[n]) });
    // Onset is the first sample where either channel reaches 5% of the overall peak (-26 dB).
    while (onset < length && std::abs (ir.left[onset]) < 0.05f * peak && std::abs (ir.right[onset]) < 0.05f * peak)
        ++onset;
    float before = 0.0f;
    // With an onset at or before sample 32 nothing is scanned, and the report shows the 1e-30
    // floor against the peak.
    for (size_t n = 0; n + 32 < onset; ++n)
        before = std::max ({ before, std::abs (ir.left[n]), std::abs (ir.right[n]) });
    std::printf ("  onset at sample %zu; largest sample more than 32 samples before it %.1f dB below peak\n", onset,
                 20.0 * std::log10 (std::max (before, 1e-30f) / peak));

    // Stereo: correlation of the tail, and the early part's largest correlation within +-1 ms.
    const size_t tailStart = std::min (length, static_cast<size_t> (0.2 * sampleRate));
    const size_t earlyEnd = std::min (length, onset + static_cast<size_t> (0.08 * sampleRate));
    double earlyMax = 0.0;
    // Lag range of ±1 ms, for example 48 samples each way at 48 kHz.
    const long lagRange = static_cast<long> (0.001 * sampleRate);
    for (long lag = -lagRange; lag <= lagRange; ++lag)
        earlyMax = std::max (earlyMax, std::abs (correlation (ir.left, ir.right, onset, earlyEnd, lag)));
    std::printf ("  L/R correlation: tail (from 200 ms) %.3f, early (80 ms, max over +-1 ms) %.3f\n",
                 correlation (ir.left, ir.right, tailStart, length, 0), earlyMax);

    // Direct-to-reverberant energy ratio (direct: 2.5 ms around the onset).
    const size_t directEnd = std::min (length, onset + static_cast<size_t> (0.0025 * sampleRate));
    // Every left sample before onset + 2.5 ms counts as direct, including any ahead of the onset.
    double direct = 0.0, rest = 0.0;
    for (size_t n = 0; n < length; ++n)
    {
        const double e = static_cast<double> (ir.left[n]) * ir.left[n];
        (n < directEnd ? direct : rest) += e;
    }
    std::printf ("  direct-to-reverberant ratio (left) %.1f dB\n", 10.0 * std::log10 (direct / rest));
    printEarlyReflections ("L", ir.left, onset, sampleRate);
    printEarlyReflections ("R", ir.right, onset, sampleRate);
}
