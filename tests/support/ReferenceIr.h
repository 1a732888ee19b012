#pragma once

#include "reverb/IrCatalogue.h"

#include <array>
#include <vector>

// An independent, double-precision preparation of a catalogue IR as the reverb should hear it:
// normalised to a mean channel energy of 0.65² at its own rate, converted to the host rate and
// scaled by 48 kHz / host rate (the same wet level at every rate), shaped by the decay
// envelope and filtered by the colour's low-pass and high-pass sections at their converged
// cutoffs. Used to check the reverb's output against.
namespace ReferenceIr
{
    using Channels = std::array<std::vector<double>, 2>;

    // Converted and normalised IR (only the first numChannels channels are normalised).
    Channels prepare (const IrCatalogueEntry& entry, double sampleRate, int numChannels);

    // The converged cutoffs for a colour value.
    double lowpassCutoff (float color);
    double highpassCutoff (float color);

    // The prepared IR shaped by decay and colour once the smoothing has converged.
    Channels shape (const Channels& prepared, double sampleRate, int numChannels, float decay, float color);

    // Magnitude of a second-order Butterworth section at frequency f.
    double butterworthMagnitude (bool lowpass, double cutoff, double sampleRate, double frequency);
}
