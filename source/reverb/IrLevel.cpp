#include "reverb/IrLevel.h"

#include <cmath>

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
        return energy / (numChannels == trueStereoChannels ? trueStereoOutputs : numChannels);
    }

    float gain (double ownRateEnergy, double ownRate, double sessionRate)
    {
        const double normalising = ownRateEnergy > silentEnergy ? normalisedLevel / std::sqrt (ownRateEnergy) : 1.0;
        return static_cast<float> (normalising * (ownRate / sessionRate));
    }
}
