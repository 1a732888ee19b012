#include "RoomSynthesis.h"

#include "Random.h"
#include "Spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
    using Spectrum::Complex;
    using Spectrum::numBands;
    using Vec3 = std::array<double, 3>;

    constexpr double pi = 3.141592653589793;
    constexpr double speedOfSound = 343.0;  // m/s at 20 degrees C
    constexpr double fs = generatorSampleRate;
    constexpr int onsetSample = 128;                    // where the earliest direct sound lands
    constexpr int sincHalfLength = 16;                  // fractional-delay kernel, taps each side
    constexpr double decayPerT60 = 13.815510557964274;  // ln(10^6): energy falls 60 dB over one T60

    // Air absorption, intensity attenuation per metre, at 20 degrees C and 50 % humidity.
    constexpr double airAttenuation[numBands] = { 9.2e-5, 2.3e-4, 4.4e-4, 8.5e-4, 2.2e-3, 7.6e-3, 2.7e-2 };

    // Receivers: a subcardioid (0.65 + 0.35 cos) pattern; its mean power over all directions is
    // what a diffuse tail reaches it with.
    constexpr double omniPart = 0.65;
    constexpr double directionalPart = 0.35;
    constexpr double diffusePowerGain = omniPart * omniPart + directionalPart * directionalPart / 3.0;

    Vec3 minus (const Vec3& a, const Vec3& b)
    {
        return { a[0] - b[0], a[1] - b[1], a[2] - b[2] };
    }
    double dot (const Vec3& a, const Vec3& b)
    {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }
    double norm (const Vec3& a)
    {
        return std::sqrt (dot (a, a));
    }
    Vec3 scaled (const Vec3& a, double s)
    {
        return { a[0] * s, a[1] * s, a[2] * s };
    }
    Vec3 plus (const Vec3& a, const Vec3& b)
    {
        return { a[0] + b[0], a[1] + b[1], a[2] + b[2] };
    }

    struct Receiver
    {
        Vec3 position;
        Vec3 aim;  // unit vector
    };

    struct ImageSource
    {
        Vec3 position;
        int reflections;
        double gain;         // focusing and scattering jitter
        double delayJitter;  // s
    };

    // Per band: the wall reflection factor (pressure) that, with air absorption, gives the
    // target T60 by Eyring's formula, and the T60 that results after clamping.
    struct WallModel
    {
        double reflection[numBands];
        double t60[numBands];
    };

    WallModel wallModelFor (const Venue& venue)
    {
        const auto& r = venue.room;
        const double volume = r[0] * r[1] * r[2];
        const double surface = 2.0 * (r[0] * r[1] + r[0] * r[2] + r[1] * r[2]);
        WallModel model {};
        for (size_t b = 0; b < static_cast<size_t> (numBands); ++b)
        {
            // 0.161 V / T = -S ln(1 - alpha) + 4 m V
            double wallTerm = (0.161 * volume / venue.t60[b] - 4.0 * airAttenuation[b] * volume) / surface;
            if (wallTerm < 0.01)
            {
                std::fprintf (stderr, "%s: %g Hz T60 limited by air absorption\n", venue.name, Spectrum::bandCentres[b]);
                wallTerm = 0.01;
            }
            model.reflection[b] = std::exp (-0.5 * wallTerm);
            model.t60[b] = 0.161 * volume / (surface * wallTerm + 4.0 * airAttenuation[b] * volume);
        }
        return model;
    }

    std::array<Receiver, 2> receiversFor (const Venue& venue)
    {
        Vec3 forward = minus (venue.source, venue.listener);
        forward[2] = 0.0;
        forward = scaled (forward, 1.0 / norm (forward));
        const Vec3 right { forward[1], -forward[0], 0.0 };  // forward x up
        const double aim = venue.aimDegrees * pi / 180.0;
        const double halfSpacing = 0.5 * venue.receiverSpacing;
        return { {
            { plus (venue.listener, scaled (right, -halfSpacing)),
              plus (scaled (forward, std::cos (aim)), scaled (right, -std::sin (aim))) },
            { plus (venue.listener, scaled (right, halfSpacing)), plus (scaled (forward, std::cos (aim)), scaled (right, std::sin (aim))) },
        } };
    }

    double directivity (const Receiver& receiver, const Vec3& towardsArrival)
    {
        return omniPart + directionalPart * dot (receiver.aim, towardsArrival) / norm (towardsArrival);
    }

    // All image sources of the rectangular room within maxDistance of the listener, with their
    // reflection counts (Allen and Berkley's indexing: per axis |n - u| + |n| reflections).
    std::vector<ImageSource> imageSourcesFor (const Venue& venue, double maxDistance, Random& random)
    {
        std::vector<ImageSource> images;
        int range[3];
        for (size_t axis = 0; axis < 3; ++axis)
            range[axis] = static_cast<int> (std::ceil (maxDistance / (2.0 * venue.room[axis]))) + 1;

        for (int nx = -range[0]; nx <= range[0]; ++nx)
            for (int ny = -range[1]; ny <= range[1]; ++ny)
                for (int nz = -range[2]; nz <= range[2]; ++nz)
                    for (int parity = 0; parity < 8; ++parity)
                    {
                        const int n[3] = { nx, ny, nz };
                        const int u[3] = { parity & 1, (parity >> 1) & 1, (parity >> 2) & 1 };
                        ImageSource image {};
                        int perAxis[3];
                        for (size_t axis = 0; axis < 3; ++axis)
                        {
                            image.position[axis] = (1 - 2 * u[axis]) * venue.source[axis] + 2.0 * n[axis] * venue.room[axis];
                            perAxis[axis] = std::abs (n[axis] - u[axis]) + std::abs (n[axis]);
                        }
                        if (norm (minus (image.position, venue.listener)) > maxDistance)
                            continue;

                        image.reflections = perAxis[0] + perAxis[1] + perAxis[2];
                        image.gain = 1.0;
                        if (image.reflections == 1)
                            image.gain = perAxis[2] == 1 && nz == 1 ? venue.ceilingFocus : (perAxis[2] == 0 ? venue.wallFocus : 1.0);
                        // Real walls are neither flat nor rigid: later reflections scatter a
                        // little in time and level, which keeps a box from ringing metallically.
                        if (image.reflections >= 2)
                        {
                            const double spread = std::sqrt (static_cast<double> (image.reflections - 1));
                            image.delayJitter = 0.00008 * spread * random.gaussian();
                            image.gain *= std::exp (0.1 * spread * random.gaussian());
                        }
                        images.push_back (image);
                    }
        return images;
    }

    // Adds a band-limited impulse at a fractional sample position (Hann-windowed sinc).
    void addImpulse (std::vector<double>& channel, double position, double amplitude)
    {
        const double base = std::floor (position);
        const double fraction = position - base;
        for (int k = -sincHalfLength + 1; k <= sincHalfLength; ++k)
        {
            const long index = static_cast<long> (base) + k;
            if (index < 0 || index >= static_cast<long> (channel.size()))
                continue;
            const double x = k - fraction;
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (pi * x) / (pi * x);
            const double window = 0.5 * (1.0 + std::cos (pi * x / sincHalfLength));
            channel[static_cast<size_t> (index)] += amplitude * sinc * window;
        }
    }

    // Loudspeaker and microphones roll off towards Nyquist (zero-phase: the kernel is a fraction
    // of a millisecond long).
    double topRollOff (double frequency)
    {
        const double p = std::clamp ((std::log2 (frequency / 18000.0) + 0.25) / 0.5, 0.0, 1.0);
        const double c = std::cos (0.5 * pi * p);
        return c * c;
    }

    // ... and below 25 Hz (second-order Butterworth high-pass, causal like the real thing, so
    // that removing the early field's infrasonic content leaves the silence before the direct
    // sound untouched).
    void highPass (std::vector<double>& channel, size_t length)
    {
        const double k = std::tan (pi * 25.0 / fs);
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
}

StereoIr synthesiseVenue (const Venue& venue)
{
    const size_t length = venue.meaningfulLength;
    const size_t fftSize = Spectrum::powerOfTwoAtLeast (length + 8192);
    const auto& r = venue.room;
    const double volume = r[0] * r[1] * r[2];
    const WallModel walls = wallModelFor (venue);
    const auto receivers = receiversFor (venue);

    double directTime[2];
    for (size_t i = 0; i < 2; ++i)
        directTime[i] = norm (minus (venue.source, receivers[i].position)) / speedOfSound;
    const double firstArrival = std::min (directTime[0], directTime[1]);

    // Until about the mixing time the reflections stay distinct; over the following interval the
    // image field hands over to the statistical tail with complementary energy weights.
    const double mixingTime = std::clamp (std::sqrt (volume) / 1000.0, 0.035, 0.12);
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
    auto timeOfSample = [&] (size_t n) { return firstArrival + (static_cast<double> (n) - onsetSample) / fs; };

    // Energy per sample arriving at time t, from an image density of 4 pi c^3 t^2 / V each
    // contributing 1/(ct)^2: 4 pi c / (V fs) times the band's decay.
    const double tailScale = diffusePowerGain * 4.0 * pi * speedOfSound / (volume * fs);
    double tailCalibration = 1.0;
    auto tailPower = [&] (int band, double t) { return tailCalibration * tailScale * std::exp (-decayPerT60 * t / walls.t60[band]); };

    Random geometryRandom (venue.seed);
    const auto images = imageSourcesFor (venue, speedOfSound * handOverEnd + venue.receiverSpacing, geometryRandom);

    // The statistical density assumes a room large in every direction; a tunnel's images lie
    // nearly in a plane for the first few hundred milliseconds and arrive denser. Scale the
    // tail so that it continues the image field's own energy over the hand-over interval.
    {
        double imageEnergy = 0.0, tailEnergy = 0.0;
        for (int band = 0; band < numBands; ++band)
        {
            for (const auto& receiver : receivers)
                for (const auto& image : images)
                {
                    const Vec3 towards = minus (image.position, receiver.position);
                    const double distance = norm (towards);
                    const double t = distance / speedOfSound + image.delayJitter;
                    if (t < handOverStart || t >= handOverEnd)
                        continue;
                    const double a = image.gain * directivity (receiver, towards) * std::pow (walls.reflection[band], image.reflections)
                                     * std::exp (-0.5 * airAttenuation[band] * distance) / distance;
                    imageEnergy += a * a / diffusePowerGain;
                }
            const int steps = 1000;
            for (int step = 0; step < steps; ++step)
            {
                const double t = handOverStart + (step + 0.5) * (handOverEnd - handOverStart) / steps;
                tailEnergy += 2.0 * tailPower (band, t) / diffusePowerGain * fs * (handOverEnd - handOverStart) / steps;
            }
        }
        tailCalibration = imageEnergy / tailEnergy;
        std::fprintf (stderr, "%s: tail level %+.1f dB against the statistical estimate\n", venue.name,
                      10.0 * std::log10 (tailCalibration));
    }

    std::vector<Complex> total (fftSize);
    std::vector<Complex> bandSpectrum (fftSize);
    std::vector<double> bandChannels[2] = { std::vector<double> (fftSize), std::vector<double> (fftSize) };

    for (int band = 0; band < numBands; ++band)
    {
        for (auto& channel : bandChannels)
            std::fill (channel.begin(), channel.end(), 0.0);

        // Direct sound and early reflections.
        for (size_t i = 0; i < 2; ++i)
        {
            for (const auto& image : images)
            {
                const Vec3 towards = minus (image.position, receivers[i].position);
                const double distance = norm (towards);
                const double t = distance / speedOfSound + image.delayJitter;
                const double weight = imageWeight (t);
                if (weight <= 0.0)
                    continue;
                const double amplitude = std::sqrt (weight) * image.gain * directivity (receivers[i], towards)
                                         * std::pow (walls.reflection[band], image.reflections)
                                         * std::exp (-0.5 * airAttenuation[band] * distance) / distance;
                addImpulse (bandChannels[i], onsetSample + (t - firstArrival) * fs, amplitude);
            }
        }

        // Late tail: Gaussian noise per channel, partly common at low frequencies as the
        // diffuse-field coherence of two spaced receivers demands.
        Random noise (venue.seed * 31 + static_cast<uint64_t> (band) + 1);
        const double k = 2.0 * pi * Spectrum::bandCentres[band] / speedOfSound * venue.receiverSpacing;
        const double coherence = std::sin (k) / k;
        const double common = std::sqrt (std::abs (coherence));
        const double independent = std::sqrt (1.0 - std::abs (coherence));
        const double commonSign = coherence < 0.0 ? -1.0 : 1.0;
        const size_t flutterSamples = static_cast<size_t> (std::lround (venue.flutterDelay * fs));
        const double flutterNorm = 1.0 / std::sqrt (1.0 + venue.flutterGain * venue.flutterGain);
        std::vector<double> raw[2] = { std::vector<double> (length), std::vector<double> (length) };
        for (size_t n = 0; n < length; ++n)
        {
            const double shared = noise.gaussian();
            raw[0][n] = common * shared + independent * noise.gaussian();
            raw[1][n] = commonSign * common * shared + independent * noise.gaussian();
        }
        for (size_t i = 0; i < 2; ++i)
        {
            for (size_t n = 0; n < length; ++n)
            {
                const double t = timeOfSample (n);
                const double weight = 1.0 - imageWeight (t);
                if (weight <= 0.0)
                    continue;
                double sample = raw[i][n];
                if (flutterSamples > 0 && n >= flutterSamples)
                    sample = (sample + venue.flutterGain * raw[i][n - flutterSamples]) * flutterNorm;
                bandChannels[i][n] += std::sqrt (weight * tailPower (band, t)) * sample;
            }
        }

        // Smeared returns from far gallery ends, each from its own direction.
        Random echoRandom (venue.seed * 977 + static_cast<uint64_t> (band));
        Random directionRandom (venue.seed * 7919);
        for (const auto& echo : venue.echoes)
        {
            const double azimuth = pi * (2.0 * directionRandom.uniform() - 1.0);
            if (echo.level <= 0.0)
                continue;
            const double centre = firstArrival + echo.delay;
            const double energy = echo.level * tailPower (band, centre) * 0.05 * fs;
            const double amplitude = std::sqrt (energy / (echo.spread * fs * std::sqrt (pi)));
            const Vec3 listenerToEcho { std::cos (azimuth), std::sin (azimuth), 0.0 };
            const double offset = (dot (minus (receivers[1].position, receivers[0].position), listenerToEcho)) / speedOfSound;
            const long first = static_cast<long> ((centre - firstArrival - 4.0 * echo.spread) * fs) + onsetSample;
            const long last = static_cast<long> ((centre - firstArrival + 4.0 * echo.spread) * fs) + onsetSample;
            for (long n = std::max (0L, first); n <= last && n < static_cast<long> (length); ++n)
            {
                const double value = echoRandom.gaussian();
                for (size_t i = 0; i < 2; ++i)
                {
                    // The receiver nearer the gallery hears the return earlier.
                    const double shift = i == 0 ? 0.5 * offset : -0.5 * offset;
                    const double t = timeOfSample (static_cast<size_t> (n)) - shift - centre;
                    const double envelope = std::exp (-0.5 * t * t / (echo.spread * echo.spread));
                    bandChannels[i][static_cast<size_t> (n)] += amplitude * envelope * directivity (receivers[i], listenerToEcho) * value;
                }
            }
        }

        // Two real channels in one complex transform; the band weights are real and even, so
        // they act on both channels independently.
        for (size_t n = 0; n < fftSize; ++n)
            bandSpectrum[n] = Complex (bandChannels[0][n], bandChannels[1][n]);
        Spectrum::fft (bandSpectrum, false);
        for (size_t bin = 0; bin < fftSize; ++bin)
        {
            const size_t mirrored = bin <= fftSize / 2 ? bin : fftSize - bin;
            const double frequency = static_cast<double> (mirrored) * fs / static_cast<double> (fftSize);
            total[bin] += Spectrum::crossoverWeight (band, frequency) * bandSpectrum[bin];
        }
    }

    for (size_t bin = 0; bin < fftSize; ++bin)
    {
        const size_t mirrored = bin <= fftSize / 2 ? bin : fftSize - bin;
        total[bin] *= topRollOff (static_cast<double> (mirrored) * fs / static_cast<double> (fftSize));
    }
    Spectrum::fft (total, true);

    std::vector<double> channels[2] = { std::vector<double> (length), std::vector<double> (length) };
    for (size_t n = 0; n < length; ++n)
    {
        channels[0][n] = total[n].real() / static_cast<double> (fftSize);
        channels[1][n] = total[n].imag() / static_cast<double> (fftSize);
    }

    const size_t fadeLength = length / 5;
    const size_t fadeStart = length - fadeLength;
    const double leadIn = onsetSample - sincHalfLength;
    double peak = 0.0;
    for (auto& channel : channels)
    {
        highPass (channel, length);
        for (size_t n = 0; n < length; ++n)
        {
            // Silence before the direct sound: fade in the band filters' faint pre-ringing.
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
        ir.left[n] = static_cast<float> (channels[0][n] * 0.5 / peak);
        ir.right[n] = static_cast<float> (channels[1][n] * 0.5 / peak);
    }
    return ir;
}
