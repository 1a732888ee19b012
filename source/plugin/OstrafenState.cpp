#include "plugin/OstrafenState.h"

#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenStateLimits.h"
#include "plugin/OstrafenStateXml.h"

#include <cmath>
#include <cstring>

namespace
{
    // Magic and text length precede the text.
    constexpr size_t headerBytes = 8;
    // The length field's top bit was never part of the length.
    constexpr juce::uint32 lengthMask = 0x7fffffffu;
}

namespace OstrafenState
{
    juce::ValueTree readTree (const void* data, size_t sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= headerBytes || sizeInBytes > OstrafenStateLimits::maxStateBytes)
            return {};

        const auto* bytes = static_cast<const char*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != binaryXmlMagic)
            return {};

        const auto storedLength = static_cast<size_t> (juce::ByteOrder::littleEndianInt (bytes + 4) & lengthMask);
        auto textLength = std::min (sizeInBytes - headerBytes, storedLength);
        if (const auto* nul = static_cast<const char*> (std::memchr (bytes + headerBytes, 0, textLength)))
            textLength = static_cast<size_t> (nul - (bytes + headerBytes));

        const auto xml = OstrafenStateXml::parse (bytes + headerBytes, textLength);
        if (xml == nullptr || ! xml->hasTagName (OstrafenParameters::stateType))
            return {};
        return juce::ValueTree::fromXml (*xml);
    }

    void fitValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
    {
        static const juce::Identifier idProperty ("id"), valueProperty ("value");

        for (auto child : state)
        {
            const auto stored = child.getProperty (valueProperty);
            if (stored.isVoid())
                continue;

            const auto value = static_cast<double> (stored);
            if (! std::isfinite (value))
            {
                child.removeProperty (valueProperty, nullptr);
                continue;
            }

            if (auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString()))
            {
                const auto range = parameter->getNormalisableRange();
                child.setProperty (valueProperty, juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value), nullptr);
            }
        }
    }
}
