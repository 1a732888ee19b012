/*
 * Builds the late field in three passes over one pair of buffers. coherentNoise makes two
 * equal-power white noises whose cross-spectrum follows the diffuse coherence. render adds flutter
 * repeats and gallery returns to that noise, filters it frame by frame with each frequency's decay
 * relative to 1 kHz, and finally scales every sample by the 1 kHz envelope and the tail's weight.
 * Both channels share every FFT as the real and imaginary parts of one complex signal. This works
 * because every frequency-domain gain here is real and mirrored about Nyquist.
 */
#include "LateField.h"

#include "AirAbsorption.h"
#include "Random.h"
#include "Spectrum.h"

#include <algorithm>
#include <cmath>

namespace
{
    using Spectrum::Complex;

    constexpr double pi = 3.141592653589793;
    constexpr size_t hop = 512;              // 10.7 ms between frames
    constexpr size_t frameLength = 2 * hop;  // Hann frames that sum to one at this hop
    // Gives (4096 - 1024) / 2 = 1536 zeros each side of the frame, so the filtered frame spreads
    // into that padding rather than wrapping onto its other end.
    constexpr size_t frameFftSize = 4096;    // leaves 32 ms either side for the frame filter's response

    // Two independent noises, the right one mixed so that the pair's coherence holds at every
    // frequency: left = A, right = gamma A + sqrt(1 - gamma^2) B.
    void coherentNoise (uint64_t seed, double sampleRate, std::vector<double> (&channels)[2])
    {
        const size_t size = channels[0].size();
        Random noise (seed);
        std::vector<Complex> spectrum (size);
        for (auto& value : spectrum)
        {
            // The buffer starts as complex white noise in time: its real part is noise A and its
            // imaginary part noise B.
            const double a = noise.gaussian();
            value = Complex (a, noise.gaussian());
        }
        Spectrum::fft (spectrum, false);
        const MicrophonePair::DiffuseCoherence coherence;
        std::vector<Complex> mixed (size);
        for (size_t k = 0; k < size; ++k)
        {
            // gamma is read at the mirrored frequency, so it is the same for k and N - k, and the
            // right channel comes out real after the inverse transform.
            const size_t mirrored = k <= size / 2 ? k : size - k;
            const double gamma = coherence.at (static_cast<double> (mirrored) * sampleRate / static_cast<double> (size));
            // With X the transform of A + iB, (X[k] + conj X[N-k]) / 2 is A's spectrum and -i
            // (X[k] - conj X[N-k]) / 2 is B's; the modulo maps k = 0 onto itself.
            const Complex a = 0.5 * (spectrum[k] + std::conj (spectrum[(size - k) % size]));
            const Complex b = Complex (0.0, -0.5) * (spectrum[k] - std::conj (spectrum[(size - k) % size]));
            // gamma^2 + (1 - gamma^2) = 1, so right keeps A's power; the max clips the root at
            // zero should |gamma| exceed one.
            const Complex right = gamma * a + std::sqrt (std::max (0.0, 1.0 - gamma * gamma)) * b;
            mixed[k] = a + Complex (0.0, 1.0) * right;
        }
        Spectrum::fft (mixed, true);
        for (size_t n = 0; n < size; ++n)
        {
            channels[0][n] = mixed[n].real() / static_cast<double> (size);
            channels[1][n] = mixed[n].imag() / static_cast<double> (size);
        }
    }
}

void LateField::render (const Venue& venue, const RoomDecay& decay, const std::array<MicrophonePair::Microphone, 2>& pair,
                        const Timing& timing, double level, const std::function<double (double)>& weight, size_t length,
                        std::vector<double> (&channels)[2])
{
    const double fs = timing.sampleRate;
    std::vector<double> noise[2] = { std::vector<double> (Spectrum::powerOfTwoAtLeast (length)),
                                     std::vector<double> (Spectrum::powerOfTwoAtLeast (length)) };
    coherentNoise (venue.seed * 31 + 1, fs, noise);
    auto timeOfSample = [&] (double n) { return timing.firstArrival + (n - timing.onsetSample) / fs; };

    // Flutter between close parallel walls: the field repeats itself after the crossing time.
    const auto flutterSamples = static_cast<size_t> (std::lround (venue.flutterDelay * fs));
    if (flutterSamples > 0)
    {
        // Two uncorrelated unit-power copies sum to power 1 + g^2, and norm restores unit power: g
        // = 1 gives 0.707. The loop runs downward, so channel[n - delay] is still unmodified
        // noise, making this a single repeat rather than a recursive comb.
        const double norm = 1.0 / std::sqrt (1.0 + venue.flutterGain * venue.flutterGain);
        for (auto& channel : noise)
            for (size_t n = channel.size(); n-- > flutterSamples;)
                channel[n] = (channel[n] + venue.flutterGain * channel[n - flutterSamples]) * norm;
    }

    // Smeared returns from far gallery ends, each from its own horizontal direction, as energy
    // relative to the field's own over 50 ms at that moment.
    Random echoRandom (venue.seed * 977);
    Random directionRandom (venue.seed * 7919);
    const double spacingOffset = MicrophonePair::spacing / AirAbsorption::speedOfSound;
    for (const auto& echo : venue.echoes)
    {
        // The direction is drawn before the level test, so each listed echo uses exactly one draw
        // and the others keep their directions when one is silent.
        const double azimuth = pi * (2.0 * directionRandom.uniform() - 1.0);
        if (echo.level <= 0.0)
            continue;
        // The squared envelope integrates to spread * sqrt(pi) s, so on unit-variance noise the
        // return carries level * 0.05 * fs energy: level times a unit-power field's energy over 50
        // ms.
        const double amplitude = std::sqrt (echo.level * 0.05 / (echo.spread * std::sqrt (pi)));
        const MicrophonePair::Vec3 fromEcho { std::cos (azimuth), std::sin (azimuth), 0.0 };
        const MicrophonePair::Vec3 across { pair[1].position[0] - pair[0].position[0], pair[1].position[1] - pair[0].position[1], 0.0 };
        // This is the arrival-time difference in seconds: the baseline's projection on the echo
        // direction over the speed of sound. It is positive when the return comes from pair[1]'s
        // side.
        const double offset = (across[0] * fromEcho[0] + across[1] * fromEcho[1]) / MicrophonePair::spacing * spacingOffset;
        const double centre = timing.onsetSample + echo.delay * fs;
        const auto first = static_cast<long> (centre - 4.0 * echo.spread * fs);
        const auto last = static_cast<long> (centre + 4.0 * echo.spread * fs);
        for (long n = std::max (0L, first); n <= last && n < static_cast<long> (length); ++n)
        {
            // One draw feeds both microphones, so the return is coherent between them apart from
            // the time shift and each microphone's sensitivity.
            const double value = echoRandom.gaussian();
            for (size_t i = 0; i < 2; ++i)
            {
                // The microphone nearer the gallery hears the return earlier.
                const double shift = (i == 0 ? 0.5 : -0.5) * offset;
                const double t = (static_cast<double> (n) - centre) / fs - shift;
                const double envelope = std::exp (-0.5 * t * t / (echo.spread * echo.spread));
                noise[i][static_cast<size_t> (n)] += amplitude * envelope * MicrophonePair::sensitivity (pair[i], fromEcho) * value;
            }
        }
    }

    // Each frame's filter: the decay at every frequency relative to the envelope's.
    constexpr size_t bins = frameFftSize / 2;
    std::vector<double> relativeRate (bins + 1);
    const double envelopeRate = decay.energyDecayRate (envelopeFrequency);
    for (size_t k = 0; k <= bins; ++k)
        relativeRate[k] = decay.energyDecayRate (static_cast<double> (k) * fs / frameFftSize) - envelopeRate;

    for (auto& channel : channels)
        channel.assign (length, 0.0);
    std::vector<Complex> frame (frameFftSize);
    const size_t lead = (frameFftSize - frameLength) / 2;
    // Frame centres run past the end to length + hop, so every sample lies under two frames whose
    // Hann windows add to one.
    for (size_t start = 0; start < length + hop; start += hop)
    {
        // Frame centred on `start`: it covers start - hop ... start + hop.
        std::fill (frame.begin(), frame.end(), Complex());
        bool any = false;
        for (size_t n = 0; n < frameLength; ++n)
        {
            const long index = static_cast<long> (start + n) - static_cast<long> (hop);
            if (index < 0 || index >= static_cast<long> (length) || weight (timeOfSample (static_cast<double> (index))) <= 0.0)
                continue;
            const double window = 0.5 - 0.5 * std::cos (2.0 * pi * static_cast<double> (n) / frameLength);
            frame[lead + n] = window * Complex (noise[0][static_cast<size_t> (index)], noise[1][static_cast<size_t> (index)]);
            any = true;
        }
        if (! any)
            continue;
        Spectrum::fft (frame, false);
        const double t = timeOfSample (static_cast<double> (start));
        for (size_t k = 0; k < frameFftSize; ++k)
            frame[k] *= std::exp (-0.5 * relativeRate[k <= bins ? k : frameFftSize - k] * t);
        Spectrum::fft (frame, true);
        for (size_t n = 0; n < frameFftSize; ++n)
        {
            // Buffer position lead + m holds sample start - hop + m. The whole buffer, spread into
            // the padding included, is overlap-added back at that offset.
            const long index = static_cast<long> (start + n) - static_cast<long> (hop + lead);
            if (index < 0 || index >= static_cast<long> (length))
                continue;
            channels[0][static_cast<size_t> (index)] += frame[n].real() / frameFftSize;
            channels[1][static_cast<size_t> (index)] += frame[n].imag() / frameFftSize;
        }
    }

    for (size_t n = 0; n < length; ++n)
    {
        const double t = timeOfSample (static_cast<double> (n));
        // Power becomes weight * level * e^(-rate(1k) t) * e^(-(rate(f) - rate(1k)) t) = weight *
        // level * e^(-rate(f) t); zero weight gives zero gain.
        const double gain = std::sqrt (weight (t) * level * std::exp (-envelopeRate * t));
        channels[0][n] *= gain;
        channels[1][n] *= gain;
    }
}
