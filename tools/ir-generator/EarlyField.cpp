/*
 * Builds the image sources of a rectangular room and writes each one into two microphone channels
 * as a short filtered impulse. imageSourcesFor lists the mirror images of the venue's source and
 * counts each image's reflections. It applies focusing gains and draws random scatter for the
 * higher orders. arrivalTime and amplitude evaluate one image at one microphone. render puts every
 * image into the channels as a band-limited FIR placed at its fractional arrival sample. The
 * Random passed in is drawn in enumeration order, so the same seed and arguments always give the
 * same images.
 */
#include "EarlyField.h"

#include "AirAbsorption.h"
#include "Spectrum.h"

#include <cmath>

namespace
{
    using EarlyField::Vec3;

    constexpr double pi = 3.141592653589793;
    // 256 taps, so bins = 128 is both the count of positive-frequency bins filled in render and
    // the tap where each impulse is centred.
    constexpr size_t firLength = 256;         // 5.3 ms: room for the image's filter and its fractional delay
    constexpr double scatterDelay = 0.00008;  // s per sqrt(order - 1)
    constexpr double scatterLevel = 0.1;      // natural-log level spread per sqrt(order - 1)

    double distanceBetween (const Vec3& a, const Vec3& b)
    {
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return std::sqrt (dx * dx + dy * dy + dz * dz);
    }
}

std::vector<EarlyField::ImageSource> EarlyField::imageSourcesFor (const Venue& venue, double maxDistance, Random& random)
{
    std::vector<ImageSource> images;
    // Each axis covers one more mirror cell than maxDistance needs. For example, maxDistance 50 m
    // on a 10 m axis gives ceil(2.5) + 1 = 4, so n runs from -4 to 4. Images outside the sphere
    // are discarded below.
    int range[3];
    for (size_t axis = 0; axis < 3; ++axis)
        range[axis] = static_cast<int> (std::ceil (maxDistance / (2.0 * venue.room[axis]))) + 1;

    for (int nx = -range[0]; nx <= range[0]; ++nx)
        for (int ny = -range[1]; ny <= range[1]; ++ny)
            for (int nz = -range[2]; nz <= range[2]; ++nz)
                for (int parity = 0; parity < 8; ++parity)
                {
                    const int n[3] = { nx, ny, nz };
                    // Each parity bit chooses whether that axis is mirrored (u = 1) or only
                    // translated.
                    const int u[3] = { parity & 1, (parity >> 1) & 1, (parity >> 2) & 1 };
                    ImageSource image {};
                    int perAxis[3];
                    for (size_t axis = 0; axis < 3; ++axis)
                    {
                        // With u = 1 the coordinate is negated before the shift by 2n room
                        // lengths. perAxis counts the walls hit on that axis. n = 0, u = 0 gives
                        // 0, the direct sound. n = 0, u = 1 gives 1, the wall at 0. n = 1, u = 1
                        // gives 1, the image at 2L - s off the wall at L. n = 1, u = 0 gives 2.
                        image.position[axis] = (1 - 2 * u[axis]) * venue.source[axis] + 2.0 * n[axis] * venue.room[axis];
                        perAxis[axis] = std::abs (n[axis] - u[axis]) + std::abs (n[axis]);
                    }
                    // Rejected images draw no random numbers, so a change of maxDistance shifts
                    // the random values every later image receives.
                    if (distanceBetween (image.position, venue.listener) > maxDistance)
                        continue;

                    image.reflections = perAxis[0] + perAxis[1] + perAxis[2];
                    image.gain = 1.0;
                    // Only first-order images are focused. One reflection with nz == 1 is the wall
                    // at z = room[2], which takes ceilingFocus. The z = 0 reflection keeps 1.0. A
                    // single reflection off an x or y wall takes wallFocus.
                    if (image.reflections == 1)
                        image.gain = perAxis[2] == 1 && nz == 1 ? venue.ceilingFocus : (perAxis[2] == 0 ? venue.wallFocus : 1.0);
                    if (image.reflections >= 2)
                    {
                        // The spread grows as sqrt(order - 1). A second-order image has spread 1;
                        // a fifth-order image has spread 2, so its delay has a standard deviation
                        // of 0.16 ms and its log gain one of 0.2.
                        const double spread = std::sqrt (static_cast<double> (image.reflections - 1));
                        image.delayJitter = scatterDelay * spread * random.gaussian();
                        image.gain *= std::exp (scatterLevel * spread * random.gaussian());
                    }
                    images.push_back (image);
                }
    return images;
}

double EarlyField::arrivalTime (const ImageSource& image, const MicrophonePair::Microphone& microphone)
{
    // The jitter is added to the geometric time, so it also moves the sample where render places
    // the image.
    return distanceBetween (image.position, microphone.position) / AirAbsorption::speedOfSound + image.delayJitter;
}

double EarlyField::amplitude (const ImageSource& image, const MicrophonePair::Microphone& microphone, const RoomDecay& decay,
                              double frequency)
{
    const double distance = distanceBetween (image.position, microphone.position);
    const Vec3 towards { image.position[0] - microphone.position[0], image.position[1] - microphone.position[1],
                         image.position[2] - microphone.position[2] };
    // The factor 0.5 applies because amplitude is the square root of intensity, and
    // intensityPerMetre is an intensity coefficient.
    return image.gain * MicrophonePair::sensitivity (microphone, towards) * std::pow (decay.reflectionFactor (frequency), image.reflections)
           * std::exp (-0.5 * AirAbsorption::intensityPerMetre (frequency) * distance) / distance;
}

// The two frequency curves are computed once for all images. Then, for each image and microphone,
// a linear-phase spectrum is built, inverted to 256 taps, Hann-windowed, and added with its centre
// aligned to the exact arrival position.
void EarlyField::render (const std::vector<ImageSource>& images, const std::array<MicrophonePair::Microphone, 2>& pair,
                         const RoomDecay& decay, double firstArrival, double onsetSample, double sampleRate,
                         const std::function<double (double)>& weight, std::vector<double> (&channels)[2])
{
    // The two smooth curves every image's filter is made of, at the FIR's frequencies.
    constexpr size_t bins = firLength / 2;
    std::vector<double> logReflection (bins + 1), airPerMetre (bins + 1);
    for (size_t k = 0; k <= bins; ++k)
    {
        // Bin k lies at k * sampleRate / 256. At 48 kHz, for example, that is 187.5 Hz per bin.
        const double frequency = static_cast<double> (k) * sampleRate / static_cast<double> (firLength);
        logReflection[k] = std::log (decay.reflectionFactor (frequency));
        airPerMetre[k] = AirAbsorption::intensityPerMetre (frequency);
    }
    std::vector<Spectrum::Complex> fir (firLength);
    for (const auto& image : images)
        for (size_t i = 0; i < 2; ++i)
        {
            const double t = arrivalTime (image, pair[i]);
            const double w = weight (t);
            // The square root taken below makes weight scale the image's energy rather than its
            // amplitude.
            if (w <= 0.0)
                continue;
            // Subtracting the jitter recovers the true path length. Air absorption and 1/r
            // therefore use the geometry, and only the placement is jittered.
            const double distance = (t - image.delayJitter) * AirAbsorption::speedOfSound;
            const Vec3 towards { image.position[0] - pair[i].position[0], image.position[1] - pair[i].position[1],
                                 image.position[2] - pair[i].position[2] };
            const double scale = std::sqrt (w) * image.gain * MicrophonePair::sensitivity (pair[i], towards) / distance;
            // The first arrival lands at onsetSample, and every other arrival is offset from it in
            // samples.
            const double position = onsetSample + (t - firstArrival) * sampleRate;
            const double base = std::floor (position);
            // Centred in the FIR, delayed by the fraction; the Nyquist bin is left empty.
            const double delay = static_cast<double> (bins) + position - base;
            for (size_t k = 0; k < firLength; ++k)
                fir[k] = 0.0;
            for (size_t k = 0; k < bins; ++k)
            {
                // The reflection factor to the power of reflections is combined with the air over
                // the distance in the log domain: exp(r log R - 0.5 m d).
                const double magnitude = scale * std::exp (image.reflections * logReflection[k] - 0.5 * airPerMetre[k] * distance);
                const double phase = -2.0 * pi * static_cast<double> (k) * delay / static_cast<double> (firLength);
                fir[k] = std::polar (magnitude, phase);
                // The conjugate mirror makes the inverse transform real; bin 0 is its own mirror.
                if (k > 0)
                    fir[firLength - k] = std::conj (fir[k]);
            }
            // The transform is inverted here, and the result is divided by firLength below.
            Spectrum::fft (fir, true);
            for (size_t n = 0; n < firLength; ++n)
            {
                // Tap n goes to base - 128 + n, so the peak at tap 128 + fraction lands on
                // position. For example, position 1000.3 gives base 1000 and delay 128.3, and the
                // peak falls at 872 + 128.3 = 1000.3. Taps outside the channel are dropped.
                const long index = static_cast<long> (base) - static_cast<long> (bins) + static_cast<long> (n);
                if (index < 0 || index >= static_cast<long> (channels[i].size()))
                    continue;
                // A Hann window tapers the impulse's truncated tails to zero at both ends of the
                // 256 taps.
                const double window = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (n) / static_cast<double> (firLength));
                channels[i][static_cast<size_t> (index)] += window * fir[n].real() / static_cast<double> (firLength);
            }
        }
}
