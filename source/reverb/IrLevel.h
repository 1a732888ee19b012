#pragma once

#include <cstdint>

// The gain that brings a prepared IR to the reverb's wet level.
//
// The IR is normalised at its own rate: its mean channel energy becomes normalisedLevel² (IRs
// quieter than silentEnergy are not raised). A conversion to another session rate keeps the
// waveform's height but gives it sessionRate / ownRate times as many samples per second, so the
// IR's response at every frequency it keeps grows by that ratio; the gain takes it back out
// (ownRate / sessionRate). The wet level of band-limited material is then the same at every
// session rate, and at the IR's own rate the gain is the plain normalisation.
//
// Pure functions: any thread.
namespace IrLevel
{
    inline constexpr double normalisedLevel = static_cast<double> (0.65f);
    inline constexpr double silentEnergy = static_cast<double> (1e-7f);

    // Mean energy per output of an IR of numChannels channels of length samples, as the gain
    // reads it: for 1 or 2 channels (one per output) their mean energy; for trueStereoChannels
    // (two paths into each of two outputs) the four energies' sum over two, what each output
    // carries on average from uncorrelated inputs. A true-stereo IR whose cross paths are silent
    // thus has the level of the stereo IR of its two other paths.
    inline constexpr int trueStereoChannels = 4;
    double meanChannelEnergy (const float* const* channels, uint32_t length, int numChannels);

    // The gain for a converted IR whose unconverted mean channel energy at ownRate is
    // ownRateEnergy.
    float gain (double ownRateEnergy, double ownRate, double sessionRate);
}
