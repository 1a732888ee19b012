#include "RoomSynthesis.h"

#include "AirAbsorption.h"
#include "EarlyField.h"
#include "LateField.h"
#include "MicrophonePair.h"
#include "Random.h"
#include "RoomDecay.h"
#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    using Spectrum::Complex;

    constexpr double pi = 3.141592653589793;
    constexpr double fs = generatorSampleRate;
    constexpr double onsetSample = 128.0;  // where the earliest direct sound lands
    constexpr double leadInGuard = 128.0;  // samples before the onset faded in (the image filters' half length)
    constexpr double peakLevel = 0.5;
    constexpr double endFadeShare = 0.2;                          // the last fifth fades to zero
    constexpr double highPassHz = 25.0;                           // loudspeaker and microphone limits ...
    constexpr double rollOffFrom = 18000.0, rollOffTo = 22000.0;  // ... at both ends
    // Frequencies at which the tail's level is matched to the image field's.
    constexpr double calibrationFrequencies[] = { 250.0, 500.0, 1000.0, 2000.0, 4000.0 };
    constexpr double calibrationSteps = 1000;

    // Zero-phase roll-off towards Nyquist (the kernel is a fraction of a millisecond long).
    double topRollOff (double frequency)
    {
        const double p = std::clamp (std::log2 (frequency / rollOffFrom) / std::log2 (rollOffTo / rollOffFrom), 0.0, 1.0);
        const double c = std::cos (0.5 * pi * p);
        return c * c;
    }

    // Second-order Butterworth high-pass, causal like the real thing, so that removing the
    // infrasonic content leaves the silence before the direct sound untouched.
    void highPass (std::vector<double>& channel, size_t length)
    {
        const double k = std::tan (pi * highPassHz / fs);
        const double norm = 1.0 + std::sqrt (2.0) * k + k * k;
        const double b0 = 1.0 / norm, b1 = -2.0 / norm, b2 = 1.0 / norm;
        const double a1 = 2.0 * (k * k - 1.0) / norm, a2 = (1.0 - std::sqrt (2.0) * k + k * k) / norm;
        double s1 = 0.0, s2 = 0.0;
        for (size_t n = 0; n < length; ++n)
        {
            const double x = channel[n];
            const double y = b0 * x + s1;
            s1 = b1 * x - a1 * y + s2;
            s2 = b2 * x - a2 * y;
            channel[n] = y;
        }
    }

    void applyTopRollOff (std::vector<double> (&channels)[2], size_t length)
    {
        const size_t size = Spectrum::powerOfTwoAtLeast (length + 4096);
        std::vector<Complex> both (size);
        for (size_t n = 0; n < length; ++n)
            both[n] = Complex (channels[0][n], channels[1][n]);
        Spectrum::fft (both, false);
        for (size_t bin = 0; bin < size; ++bin)
        {
            const size_t mirrored = bin <= size / 2 ? bin : size - bin;
            both[bin] *= topRollOff (static_cast<double> (mirrored) * fs / static_cast<double> (size));
        }
        Spectrum::fft (both, true);
        for (size_t n = 0; n < length; ++n)
        {
            channels[0][n] = both[n].real() / static_cast<double> (size);
            channels[1][n] = both[n].imag() / static_cast<double> (size);
        }
    }
}

StereoIr synthesiseVenue (const Venue& venue)
{
    const size_t length = venue.meaningfulLength;
    const RoomDecay decay (venue);
    const auto pair = MicrophonePair::placedIn (venue);

    double directTime[2];
    for (size_t i = 0; i < 2; ++i)
    {
        const double dx = venue.source[0] - pair[i].position[0], dy = venue.source[1] - pair[i].position[1],
                     dz = venue.source[2] - pair[i].position[2];
        directTime[i] = std::sqrt (dx * dx + dy * dy + dz * dz) / AirAbsorption::speedOfSound;
    }
    const double firstArrival = std::min (directTime[0], directTime[1]);

    // Until about the mixing time (sqrt V ms) the reflections stay distinct; over the following
    // interval the image field hands over to the diffuse tail with complementary energy weights,
    // so the echo density grows from the images' few to the tail's dense field.
    const double mixingTime = std::clamp (std::sqrt (decay.volume()) / 1000.0, 0.035, 0.12);
    const double handOverStart = firstArrival + 0.5 * mixingTime;
    const double handOverEnd = firstArrival + 1.5 * mixingTime;
    auto imageWeight = [&] (double t)
    {
        if (t <= handOverStart)
            return 1.0;
        if (t >= handOverEnd)
            return 0.0;
        const double c = std::cos (0.5 * pi * (t - handOverStart) / (handOverEnd - handOverStart));
        return c * c;
    };
    auto tailWeight = [&] (double t) { return 1.0 - imageWeight (t); };

    Random geometryRandom (venue.seed);
    const auto images =
        EarlyField::imageSourcesFor (venue, AirAbsorption::speedOfSound * handOverEnd + MicrophonePair::spacing, geometryRandom);

    // The tail's power per sample from the image density 4 pi c^3 t^2 / V, each image arriving
    // with 1/(ct)^2: 4 pi c / (V fs) times the decay, scaled by the pair's diffuse sensitivity.
    // The statistical density assumes a room large in every direction (a tunnel's images lie
    // nearly in a plane and arrive denser), so the level is matched to the image field's own
    // energy over the hand-over interval.
    const double diffusePower =
        MicrophonePair::omniPart * MicrophonePair::omniPart + MicrophonePair::directionalPart * MicrophonePair::directionalPart / 3.0;
    const double statisticalLevel = diffusePower * 4.0 * pi * AirAbsorption::speedOfSound / (decay.volume() * fs);
    double imageEnergy = 0.0, tailEnergy = 0.0;
    for (double frequency : calibrationFrequencies)
    {
        for (const auto& microphone : pair)
            for (const auto& image : images)
            {
                const double t = EarlyField::arrivalTime (image, microphone);
                if (t >= handOverStart && t < handOverEnd)
                    imageEnergy += std::pow (EarlyField::amplitude (image, microphone, decay, frequency), 2.0);
            }
        const double dt = (handOverEnd - handOverStart) / calibrationSteps;
        for (int step = 0; step < calibrationSteps; ++step)
        {
            const double t = handOverStart + (step + 0.5) * dt;
            tailEnergy += 2.0 * statisticalLevel * std::exp (-decay.energyDecayRate (frequency) * t) * fs * dt;
        }
    }
    const double calibration = imageEnergy / tailEnergy;
    std::fprintf (stderr, "%s: tail level %+.1f dB against the statistical estimate\n", venue.name, 10.0 * std::log10 (calibration));

    std::vector<double> channels[2];
    LateField::render (venue, decay, pair, { firstArrival, onsetSample, fs }, calibration * statisticalLevel, tailWeight, length, channels);
    EarlyField::render (images, pair, decay, firstArrival, onsetSample, fs, imageWeight, channels);
    applyTopRollOff (channels, length);

    const auto fadeLength = static_cast<size_t> (endFadeShare * static_cast<double> (length));
    const size_t fadeStart = length - fadeLength;
    const double leadIn = onsetSample - leadInGuard * 0.5;
    double peak = 0.0;
    for (auto& channel : channels)
    {
        highPass (channel, length);
        for (size_t n = 0; n < length; ++n)
        {
            // Silence before the direct sound: fade in the filters' faint pre-ringing.
            if (static_cast<double> (n) < leadIn)
            {
                const double s = std::sin (0.5 * pi * static_cast<double> (n) / leadIn);
                channel[n] *= s * s * s * s;
            }
            // The recording's end: fade the last fifth smoothly to exactly zero.
            if (n >= fadeStart)
            {
                const double c = std::cos (0.5 * pi * static_cast<double> (n - fadeStart + 1) / static_cast<double> (fadeLength));
                channel[n] *= c * c;
            }
            peak = std::max (peak, std::abs (channel[n]));
        }
    }

    StereoIr ir { std::vector<float> (length), std::vector<float> (length) };
    for (size_t n = 0; n < length; ++n)
    {
        ir.left[n] = static_cast<float> (channels[0][n] * peakLevel / peak);
        ir.right[n] = static_cast<float> (channels[1][n] * peakLevel / peak);
    }
    return ir;
}
