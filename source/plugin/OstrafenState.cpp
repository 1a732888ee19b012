#include "plugin/OstrafenState.h"

#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenStateLimits.h"
#include "plugin/OstrafenStateXml.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace
{
    // Magic and text length precede the text.
    constexpr size_t headerBytes = 8;
    // The length field's top bit was never part of the length.
    constexpr juce::uint32 lengthMask = 0x7fffffffu;

    // The number a value's text starts with, read as the framework's string conversion reads it
    // (leading spaces and a '+' skipped, anything after the number ignored, no number is 0), but
    // without its overflowing arithmetic on long exponents and independent of the locale. A
    // number beyond a double becomes the largest double of its sign, or 0 if it is that small.
    double readNumber (const juce::String& text)
    {
        const auto utf8 = text.trimStart().toStdString();
        const char* first = utf8.data();
        const char* const last = first + utf8.size();
        if (first != last && *first == '+')
            ++first;

        double value = 0.0;
        const auto [end, error] = std::from_chars (first, last, value, std::chars_format::general);
        if (error == std::errc::result_out_of_range)
        {
            const std::string_view number (first, static_cast<size_t> (end - first));
            const auto exponent = number.find_first_of ("eE");
            const bool tiny = exponent != std::string_view::npos && exponent + 1 < number.size() && number[exponent + 1] == '-';
            const bool negative = *first == '-';
            return tiny ? 0.0 : (negative ? -1.0 : 1.0) * std::numeric_limits<double>::max();
        }
        return error == std::errc() ? value : 0.0;
    }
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

        // Entries of no parameter are never read, so they stay as they are.
        for (auto child : state)
        {
            auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString());
            const auto stored = child.getProperty (valueProperty);
            if (parameter == nullptr || stored.isVoid())
                continue;

            const auto value = stored.isString() ? readNumber (stored.toString()) : static_cast<double> (stored);
            if (! std::isfinite (value))
            {
                child.removeProperty (valueProperty, nullptr);
                continue;
            }

            const auto range = parameter->getNormalisableRange();
            child.setProperty (valueProperty, juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), value),
                               nullptr);
        }
    }
}
