/*
 * Turns an IR's summed energy into a gain that brings it to normalisedLevel as measured at the
 * reference rate, then scales that gain by the reference rate over the session rate.
 */
#include "reverb/IrLevel.h"

#include "reverb/IrCatalogue.h"

#include <cmath>

static_assert (IrLevel::referenceRate == IrCatalogue::nativeSampleRate, "the level is the venues' own at their rate");

namespace IrLevel
{
    double meanChannelEnergy (const float* const* channels, uint32_t length, int numChannels)
    {
        double energy = 0.0;
        for (int c = 0; c < numChannels; ++c)
            for (uint32_t i = 0; i < length; ++i)
            {
                const float sample = channels[c][i];
                energy += static_cast<double> (sample * sample);
            }
        constexpr int trueStereoOutputs = 2;
        // A true-stereo set feeds two outputs, so its energy is averaged over those two rather
        // than over its channel count.
        return energy / (numChannels == trueStereoChannels ? trueStereoOutputs : numChannels);
    }

    float gain (double ownRateEnergy, double ownRate, double sessionRate)
    {
        // At the reference rate the factor is exactly 1: a venue's gain is what it always was.
        const double referenceRateEnergy = ownRateEnergy * (referenceRate / ownRate);
        const double normalising = referenceRateEnergy > silentEnergy ? normalisedLevel / std::sqrt (referenceRateEnergy) : 1.0;
        return static_cast<float> (normalising * (referenceRate / sessionRate));
    }
}
