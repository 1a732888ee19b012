#include "plugin/OstrafenSettingsReader.h"

#include "plugin/OstrafenParameters.h"

#include <algorithm>
#include <cmath>

OstrafenSettingsReader::OstrafenSettingsReader (juce::AudioProcessorValueTreeState& tree)
    : decayValue (tree.getRawParameterValue (OstrafenParameters::decayId)),
      colorValue (tree.getRawParameterValue (OstrafenParameters::colorId)),
      dryWetValue (tree.getRawParameterValue (OstrafenParameters::dryWetId)),
      irIndexValue (tree.getRawParameterValue (OstrafenParameters::irIndexId)),
      preDelayValue (tree.getRawParameterValue (OstrafenParameters::preDelayId)),
      reverseValue (tree.getRawParameterValue (OstrafenParameters::reverseId))
{}

ConvolutionReverb::Settings OstrafenSettingsReader::read() const noexcept
{
    // The reverb maps non-finite and out-of-range values itself; only the IR index needs care
    // here, since converting NaN or infinity to int is undefined.
    ConvolutionReverb::Settings settings;
    if (decayValue != nullptr)
        settings.decay = decayValue->load();
    if (colorValue != nullptr)
        settings.color = colorValue->load();
    if (dryWetValue != nullptr)
        settings.dryWet = dryWetValue->load();
    if (preDelayValue != nullptr)
        settings.preDelayMs = preDelayValue->load();
    if (reverseValue != nullptr)
        settings.reverse = reverseValue->load() >= 0.5f;  // NaN: off
    if (irIndexValue != nullptr)
    {
        // The parameter counts from 1; an infinity is the nearest end, NaN the default.
        const float index = irIndexValue->load();
        if (! std::isnan (index))
            settings.irIndex = static_cast<int> (std::lround (std::clamp (index, 1.0f, static_cast<float> (IrCatalogue::numEntries)))) - 1;
    }
    return settings;
}
