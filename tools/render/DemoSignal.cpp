/*
 * Builds a four-second stereo buffer of synthetic drum hits at the requested sample rate. The hit
 * helpers add into the buffer rather than overwrite it, so overlapping hits sum. They stop at the
 * buffer's end. All noise hits draw from one shared Noise generator with a fixed starting state,
 * so every call yields the same samples. The finished mix is scaled to a fixed peak.
 */
#include "DemoSignal.h"

#include <cmath>

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // Deterministic white noise in -1 ... 1.
    struct Noise
    {
        uint32_t state = 0x12345678u;
        float next()
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state, 0 ... 16777215, are divided by 2^23 to give 0 ... just
            // under 2. Subtracting 1 shifts this to -1 ... just under 1.
            return static_cast<float> (state >> 8) / 8388608.0f - 1.0f;
        }
    };

    // The pitch sweeps from 155 Hz at the start (45 + 110) down toward 45 Hz, while the level
    // decays as exp(-9t) over 0.35 s. The phase is accumulated rather than computed from t, so the
    // sweep stays continuous. The same sample goes into every channel.
    void addKick (juce::AudioBuffer<float>& buffer, double rate, double time, float gain)
    {
        const int start = (int) (time * rate);
        const int length = (int) (0.35 * rate);
        double phase = 0.0;
        for (int i = 0; i < length && start + i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            const double frequency = 45.0 + 110.0 * std::exp (-t * 30.0);
            phase += twoPi * frequency / rate;
            const auto sample = static_cast<float> (gain * std::sin (phase) * std::exp (-t * 9.0));
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.addSample (c, start + i, sample);
        }
    }

    void addNoiseHit (juce::AudioBuffer<float>& buffer, double rate, double time, float gain, double decayPerSecond, double toneHz,
                      float pan, Noise& noise)
    {
        const int start = (int) (time * rate);
        // Lasts six time constants, where the envelope has fallen to exp(-6), about 0.25 %. For
        // example, decay 18 gives 0.33 s and decay 60 gives 0.1 s.
        const int length = (int) (6.0 / decayPerSecond * rate);
        float previous = 0.0f;
        for (int i = 0; i < length && start + i < buffer.getNumSamples(); ++i)
        {
            const double t = i / rate;
            const float white = noise.next();
            const float bright = white - previous;  // first difference: a hiss for hats
            previous = white;
            // A positive toneHz adds a sine at half level under the white noise; zero uses the
            // differenced hiss alone.
            const double body = toneHz > 0.0 ? 0.5 * std::sin (twoPi * toneHz * t) : 0.0;
            const auto sample = static_cast<float> (gain * std::exp (-t * decayPerSecond) * ((toneHz > 0.0 ? white : bright) + body));
            // Pan spreads the level: pan 0.6 gives 0.7 on the left and 1.3 on the right, and
            // negative pan leans left. A mono buffer receives only the left gain.
            buffer.addSample (0, start + i, sample * (1.0f - 0.5f * pan));
            if (buffer.getNumChannels() > 1)
                buffer.addSample (1, start + i, sample * (1.0f + 0.5f * pan) * 0.999f);
        }
    }
}

juce::AudioBuffer<float> makeDemoSignal (double sampleRate)
{
    // The helpers add into the buffer, so it must start from silence. At 48 kHz this buffer is
    // 192000 samples long.
    juce::AudioBuffer<float> buffer (2, (int) (4.0 * sampleRate));
    buffer.clear();
    Noise noise;

    // A beat is 0.5 s and a bar is four beats (2 s), so two bars fill the four seconds. Each bar
    // has kicks on beats 1 and 3, tonal noise hits on beats 2 and 4, and eight light hiss hits
    // every 0.25 s.
    const double beat = 0.5;
    for (int bar = 0; bar < 2; ++bar)
    {
        const double t0 = bar * 4 * beat;
        addKick (buffer, sampleRate, t0, 0.8f);
        addKick (buffer, sampleRate, t0 + 2 * beat, 0.8f);
        addNoiseHit (buffer, sampleRate, t0 + beat, 0.45f, 18.0, 190.0, 0.0f, noise);
        addNoiseHit (buffer, sampleRate, t0 + 3 * beat, 0.45f, 18.0, 190.0, 0.0f, noise);
        for (int eighth = 0; eighth < 8; ++eighth)
            addNoiseHit (buffer, sampleRate, t0 + eighth * beat * 0.5, 0.12f, 60.0, 0.0, 0.6f, noise);
    }
    addNoiseHit (buffer, sampleRate, 3.5, 0.5f, 25.0, 1200.0, -0.4f, noise);  // a clap to let the room ring

    // Leave headroom for the reverb that the render adds: peak at -6 dBFS.
    const float peak = buffer.getMagnitude (0, buffer.getNumSamples());
    // Skipped for a silent buffer, which would divide by zero. Otherwise a peak of 1.25, say, gets
    // a gain of 0.4.
    if (peak > 0.0f)
        buffer.applyGain (0.5f / peak);
    return buffer;
}
