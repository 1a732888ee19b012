#pragma once

#include <cstdint>

// The gain that brings a prepared IR to the reverb's wet level.
//
// The level is set by the IR's energy per second, not per sample: the same room recorded at any
// rate has the same energy per second, while its samples' energy grows with the rate (twice the
// rate, twice the samples of the same height). So the IR's energy at its own rate is counted as
// what it would be at the venues' rate, ownRateEnergy * referenceRate / ownRate, and that is
// brought to normalisedLevel² (IRs quieter than silentEnergy there are not raised). A venue is at
// the reference rate, where this is the plain per-sample normalisation, bit for bit.
//
// Played at sessionRate, a waveform of the same height has sessionRate / referenceRate times as
// many samples per second as at the reference rate, and the IR's response at every frequency it
// keeps grows by that ratio; the gain takes it back out (referenceRate / sessionRate). The wet
// level of band-limited material is then the same for every file rate and session rate.
//
// Pure functions: any thread.
namespace IrLevel
{
    inline constexpr double normalisedLevel = static_cast<double> (0.65f);
    inline constexpr double silentEnergy = static_cast<double> (1e-7f);
    // The venues' rate (IrCatalogue::nativeSampleRate; IrLevel.cpp checks that they agree).
    inline constexpr double referenceRate = 48000.0;

    // Mean energy per output of an IR of numChannels channels of length samples, as the gain
    // reads it: for 1 or 2 channels (one per output) their mean energy; for trueStereoChannels
    // (two paths into each of two outputs) the four energies' sum over two, what each output
    // carries on average from uncorrelated inputs. A true-stereo IR whose cross paths are silent
    // thus has the level of the stereo IR of its two other paths.
    inline constexpr int trueStereoChannels = 4;
    double meanChannelEnergy (const float* const* channels, uint32_t length, int numChannels);

    // The gain for an IR recorded at ownRate, whose mean channel energy there is ownRateEnergy,
    // played at sessionRate.
    float gain (double ownRateEnergy, double ownRate, double sessionRate);
}
