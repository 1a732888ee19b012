/*
 * Measures room-acoustic figures from a stereo impulse response: octave-band T30, EDT, C80, D50
 * and bass ratio, third-octave T30 and T20, and a third-octave spectrum of the late field. measure
 * transforms both channels once, as the real and imaginary parts of one complex signal padded by
 * ringGuard at each end. It derives every band by weighting that shared spectrum and inverting,
 * and each band's backward-integrated decay curve gives its decay times. Onsets are found per
 * channel on the raw IR and shifted by ringGuard into the padded band signals. The VenueFigures
 * methods summarise the third-octave results as ratios and second differences.
 */
#include "Figures.h"

#include "Spectrum.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Spectrum::Complex;

    // Room past each end of the IR for the zero-phase band filters' ringing, so that nothing of
    // one end wraps around onto the other (the lowest band rings for well under 100 ms).
    constexpr size_t ringGuard = 16384;
    // The onset is the first sample at or above 0.1 times the peak magnitude, which is 20 dB down
    // in amplitude.
    constexpr double onsetThreshold = 0.1;            // the direct sound starts 20 dB below the peak
    constexpr double earlyLead = 0.005;               // s before the onset still counted as direct sound
    // lateSpectrum takes one second of each channel, starting 80 ms after that channel's onset.
    constexpr double lateFrom = 0.08, lateTo = 1.08;  // s, the late field whose spectrum is taken
    constexpr double octaveEdge = 1.0 / 6.0;          // half-width of an octave band's raised-cosine edge, octaves
    constexpr double thirdEdge = 1.0 / 12.0;          // the same for third-octave bands

    struct Decay
    {
        double t30, t20, edt;
    };

    // Least-squares slope (dB per second) of the decay curve from its first sample at or below
    // upperDb to its first below lowerDb, searched from `from` on.
    double slopeBetween (const std::vector<double>& curveDb, size_t from, double upperDb, double lowerDb, double sampleRate)
    {
        // first is the first sample at or below upperDb, and last the first at or below lowerDb.
        // If the curve never reaches lowerDb, or fewer than two samples lie between, the slope is
        // 0, and toDecayTime turns that into 0 s.
        size_t first = from;
        while (first < curveDb.size() && curveDb[first] > upperDb)
            ++first;
        size_t last = first;
        while (last < curveDb.size() && curveDb[last] > lowerDb)
            ++last;
        if (last >= curveDb.size() || last - first < 2)
            return 0.0;
        double sumT = 0.0, sumY = 0.0, sumTT = 0.0, sumTY = 0.0;
        const double count = static_cast<double> (last - first);
        for (size_t n = first; n < last; ++n)
        {
            const double t = static_cast<double> (n - first) / sampleRate;
            sumT += t;
            sumY += curveDb[n];
            sumTT += t * t;
            sumTY += t * curveDb[n];
        }
        // This is the ordinary least-squares slope in dB per second, with t counted from first.
        return (count * sumTY - sumT * sumY) / (count * sumTT - sumT * sumT);
    }

    double toDecayTime (double slope)
    {
        // The fitted slope is extrapolated to a 60 dB fall. A slope of -30 dB/s gives 2 s, while a
        // flat or rising slope gives 0.
        return slope < 0.0 ? -60.0 / slope : 0.0;
    }

    Decay decayOf (const std::vector<double>& channel, size_t onset, double sampleRate)
    {
        std::vector<double> curve (channel.size());
        double sum = 0.0;
        // Backward integration makes curve[n] the energy from n to the end, so the curve never
        // rises.
        for (size_t n = channel.size(); n-- > 0;)
            curve[n] = (sum += channel[n] * channel[n]);
        // Dividing by the energy from the onset puts the curve at 0 dB there and above 0 dB before
        // it. The 1e-30 floor keeps the log finite, at -300 dB, once the tail is silent.
        const double total = curve[onset];
        for (auto& value : curve)
            value = 10.0 * std::log10 (std::max (value / total, 1e-30));
        // T30 is fitted from -5 to -35 dB, T20 from -5 to -25 dB, and EDT from 0 to -10 dB, each
        // scaled to 60 dB by toDecayTime.
        return { toDecayTime (slopeBetween (curve, onset, -5.0, -35.0, sampleRate)),
                 toDecayTime (slopeBetween (curve, onset, -5.0, -25.0, sampleRate)),
                 toDecayTime (slopeBetween (curve, onset, 0.0, -10.0, sampleRate)) };
    }

    size_t onsetOf (const std::vector<float>& channel)
    {
        float peak = 0.0f;
        for (float s : channel)
            peak = std::max (peak, std::abs (s));
        size_t n = 0;
        // A silent channel has a peak of 0, so the comparison is never true and the onset is 0.
        while (n < channel.size() && std::abs (channel[n]) < onsetThreshold * peak)
            ++n;
        return n;
    }

    // Weight of a band from `lower` to `upper` Hz with raised-cosine edges `edge` octaves either
    // side of each limit; neighbouring bands' weights sum to one.
    double bandWeight (double frequency, double lower, double upper, double edge)
    {
        // Each rise goes from 0 to 1 across its edge, so their difference passes the band between
        // the two limits.
        return Spectrum::riseOnOctaveAxis (frequency, lower, edge) - Spectrum::riseOnOctaveAxis (frequency, upper, edge);
    }

    // Both channels, placed after ringGuard samples of silence, in one complex transform.
    struct PairSpectrum
    {
        std::vector<Complex> bins;
        double sampleRate;
    };

    // The two channels of one band, from the shared spectrum through a real, even weight.
    void bandChannels (const PairSpectrum& pair, double lower, double upper, double edge, std::vector<double>& left,
                       std::vector<double>& right)
    {
        const size_t size = pair.bins.size();
        std::vector<Complex> filtered (size);
        for (size_t bin = 0; bin < size; ++bin)
        {
            // Taking the frequency from the mirrored index makes the weight even in bin order. A
            // real, even weight keeps the filtered left channel in the real part and the right in
            // the imaginary part after inversion.
            const size_t mirrored = bin <= size / 2 ? bin : size - bin;
            const double frequency = static_cast<double> (mirrored) * pair.sampleRate / static_cast<double> (size);
            filtered[bin] = pair.bins[bin] * bandWeight (frequency, lower, upper, edge);
        }
        Spectrum::fft (filtered, true);
        left.resize (size);
        right.resize (size);
        for (size_t n = 0; n < size; ++n)
        {
            // Dividing by size normalises the inverse transform.
            left[n] = filtered[n].real() / static_cast<double> (size);
            right[n] = filtered[n].imag() / static_cast<double> (size);
        }
    }

    double energy (const std::vector<double>& channel, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t n = from; n < std::min (to, channel.size()); ++n)
            sum += channel[n] * channel[n];
        return sum;
    }

    // Energy per third-octave band of both channels from lateFrom to lateTo after their onsets.
    std::array<double, Figures::numThirds> lateSpectrum (const ChannelPair& ir, const size_t onsets[2], double sampleRate)
    {
        // At 48 kHz, for example, the segment is 48000 samples, zero-padded to a transform of
        // 65536.
        const size_t segment = static_cast<size_t> ((lateTo - lateFrom) * sampleRate);
        const size_t size = Spectrum::powerOfTwoAtLeast (segment);
        std::vector<Complex> bins (size);
        for (size_t n = 0; n < segment; ++n)
        {
            auto sampleOf = [&] (const std::vector<float>& channel, size_t onset)
            {
                // Each channel is read from its own onset. Indices past the end read as zero.
                const size_t index = onset + static_cast<size_t> (lateFrom * sampleRate) + n;
                return index < channel.size() ? static_cast<double> (channel[index]) : 0.0;
            };
            bins[n] = Complex (sampleOf (ir.left, onsets[0]), sampleOf (ir.right, onsets[1]));
        }
        Spectrum::fft (bins, false);
        std::array<double, Figures::numThirds> levels {};
        for (int band = 0; band < Figures::numThirds; ++band)
        {
            const double centre = Figures::thirdCentre (band);
            double sum = 0.0;
            // The DC and Nyquist bins are left out, since bin 0 and bin size / 2 have no distinct
            // mirror.
            for (size_t bin = 1; bin < size / 2; ++bin)
            {
                // |L|^2 + |R|^2 from the shared transform: (|Z(k)|^2 + |Z(N - k)|^2) / 2.
                const double frequency = static_cast<double> (bin) * sampleRate / static_cast<double> (size);
                const double power = 0.5 * (std::norm (bins[bin]) + std::norm (bins[size - bin]));
                sum += power * bandWeight (frequency, centre * std::pow (2.0, -1.0 / 6.0), centre * std::pow (2.0, 1.0 / 6.0), thirdEdge);
            }
            // An empty band is floored at -3000 dB instead of taking log10 of zero.
            levels[static_cast<size_t> (band)] = 10.0 * std::log10 (std::max (sum, 1e-300));
        }
        return levels;
    }
}

double Figures::octaveCentre (int band)
{
    // Band 0 is 125 Hz, 1 is 250, 2 is 500 and 3 is 1000 Hz, which bassRatio and the C80/D50
    // selection rely on.
    return 125.0 * std::pow (2.0, band);
}

double Figures::thirdCentre (int band)
{
    // Band 0 is 250 Hz, and every third band doubles: band 3 is 500 Hz and band 6 is 1000 Hz.
    return 250.0 * std::pow (2.0, band / 3.0);
}

double Figures::VenueFigures::t30Ratio16kTo8k() const
{
    return thirdT30[thirdAt16k] / thirdT30[thirdAt8k];
}

double Figures::VenueFigures::largestBendAbove500() const
{
    double largest = 0.0;
    // The second difference of log T30 is zero when T30 changes by a constant ratio per band, for
    // example 2.0, 1.6, 1.28 s. Starting one band up makes firstThirdAbove500 the lowest neighbour
    // used. The loop stops before the last band.
    for (size_t band = firstThirdAbove500 + 1; band + 1 < numThirds; ++band)
        largest =
            std::max (largest, std::abs (std::log (thirdT30[band + 1]) - 2.0 * std::log (thirdT30[band]) + std::log (thirdT30[band - 1])));
    return largest;
}

double Figures::VenueFigures::largestSpectrumStepFrom1k() const
{
    double largest = 0.0;
    // This is the same second difference on dB levels, so a spectrum falling by a constant number
    // of dB per band scores 0.
    for (size_t band = firstThirdFrom1k + 1; band + 1 < numThirds; ++band)
        largest = std::max (largest, std::abs (lateSpectrumDb[band + 1] - 2.0 * lateSpectrumDb[band] + lateSpectrumDb[band - 1]));
    return largest;
}

double Figures::VenueFigures::largestT30OverT20() const
{
    double largest = 0.0;
    // A ratio of 1 means the -35 dB fit and the -25 dB fit give the same decay time in that band.
    for (size_t band = 0; band < numThirds; ++band)
        largest = std::max (largest, thirdT30[band] / thirdT20[band]);
    return largest;
}

Figures::VenueFigures Figures::measure (const ChannelPair& ir, double sampleRate)
{
    const size_t length = ir.left.size();
    // The transform is padded to a power of two of at least length + 2 * ringGuard. Band-filter
    // ringing before the start and after the end then stays in zeros instead of wrapping onto the
    // other end.
    PairSpectrum pair { std::vector<Complex> (Spectrum::powerOfTwoAtLeast (length + 2 * ringGuard)), sampleRate };
    for (size_t n = 0; n < length; ++n)
        pair.bins[ringGuard + n] = Complex (ir.left[n], ir.right[n]);
    Spectrum::fft (pair.bins, false);
    // Onsets come from the raw channels; guardedOnsets place them in the padded band signals.
    const size_t onsets[2] = { onsetOf (ir.left), onsetOf (ir.right) };
    const size_t guardedOnsets[2] = { ringGuard + onsets[0], ringGuard + onsets[1] };
    // The conversion truncates, so 5 ms at 48 kHz is 240 samples.
    const auto samples = [sampleRate] (double seconds) { return static_cast<size_t> (seconds * sampleRate); };

    VenueFigures figures;
    std::vector<double> channels[2];
    double c80Sum = 0.0, d50Sum = 0.0;
    for (int band = 0; band < numOctaves; ++band)
    {
        const double centre = octaveCentre (band);
        bandChannels (pair, centre / std::sqrt (2.0), centre * std::sqrt (2.0), octaveEdge, channels[0], channels[1]);
        for (size_t i = 0; i < 2; ++i)
        {
            // The decay curve is normalised from earlyLead before the onset. ringGuard keeps the
            // subtraction from going below zero while earlyLead spans fewer than 16384 samples.
            const Decay decay = decayOf (channels[i], guardedOnsets[i] - samples (earlyLead), sampleRate);
            // Each channel adds half, so each band's figure is the mean of the two channels.
            figures.t30[static_cast<size_t> (band)] += 0.5 * decay.t30;
            figures.edt[static_cast<size_t> (band)] += 0.5 * decay.edt;
            // The exact comparison works because 125 * 4 and 125 * 8 are exact in double.
            if (centre == 500.0 || centre == 1000.0)
            {
                const size_t start = guardedOnsets[i] - samples (earlyLead);
                // The early windows run from 5 ms before the onset to 50 or 80 ms after it. The
                // total runs to the end of the padded band signal, so it includes the trailing
                // guard.
                const double early50 = energy (channels[i], start, guardedOnsets[i] + samples (0.05));
                const double early80 = energy (channels[i], start, guardedOnsets[i] + samples (0.08));
                const double total = energy (channels[i], start, channels[i].size());
                c80Sum += 10.0 * std::log10 (early80 / (total - early80));
                d50Sum += early50 / total;
            }
        }
    }
    // Two bands times two channels give four terms, so each sum is divided by 4.
    figures.c80 = c80Sum / 4.0;
    figures.d50 = d50Sum / 4.0;
    // The bass ratio is T30 at 125 and 250 Hz over T30 at 500 and 1000 Hz.
    figures.bassRatio = (figures.t30[0] + figures.t30[1]) / (figures.t30[2] + figures.t30[3]);

    for (int band = 0; band < numThirds; ++band)
    {
        const double centre = thirdCentre (band);
        bandChannels (pair, centre * std::pow (2.0, -1.0 / 6.0), centre * std::pow (2.0, 1.0 / 6.0), thirdEdge, channels[0], channels[1]);
        for (size_t i = 0; i < 2; ++i)
        {
            const Decay decay = decayOf (channels[i], guardedOnsets[i] - samples (earlyLead), sampleRate);
            figures.thirdT30[static_cast<size_t> (band)] += 0.5 * decay.t30;
            figures.thirdT20[static_cast<size_t> (band)] += 0.5 * decay.t20;
        }
    }
    // The late spectrum is taken from the raw IR and unshifted onsets, not from the padded band
    // signals.
    figures.lateSpectrumDb = lateSpectrum (ir, onsets, sampleRate);
    return figures;
}
