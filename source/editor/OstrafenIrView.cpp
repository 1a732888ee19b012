#include "editor/OstrafenIrView.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Sources above this rate are thinned to at least viewRate.
    constexpr double thinningAbove = 96000.0;
    constexpr double viewRate = 48000.0;
    constexpr float cornerRadius = 6.0f;
    constexpr float padding = 8.0f;
    constexpr float captionHeight = 20.0f;
    constexpr float gridStepDb = 20.0f;

    const juce::Colour panel (0xe4000000);
    const juce::Colour violet (0xff777fe2);
    const juce::Colour grid (0xff494949);
}

void OstrafenIrView::setSource (const float* const* channels, int count, size_t length, double sampleRate)
{
    const size_t step = sampleRate > thinningAbove ? static_cast<size_t> (std::floor (sampleRate / viewRate)) : 1;
    numChannels = channels == nullptr || channels[0] == nullptr ? 0 : std::clamp (count, 1, maxChannels);
    rate = sampleRate / static_cast<double> (step);
    for (int c = 0; c < maxChannels; ++c)
    {
        auto& channel = source[(size_t) c];
        channel.clear();
        // A missing channel shows the first.
        const float* input = c < numChannels ? (channels[c] != nullptr ? channels[c] : channels[0]) : nullptr;
        if (input != nullptr)
            for (size_t i = 0; i < length; i += step)
                channel.push_back (input[i]);
    }
    decayValue = -1.0f;  // reshape at the next setShaping
}

void OstrafenIrView::setShaping (float decay, float color, bool reverse)
{
    if (decay == decayValue && color == colorValue && reverse == reversed)
        return;
    decayValue = decay;
    colorValue = color;
    reversed = reverse;
    reshape();
}

void OstrafenIrView::setCaption (const juce::String& text)
{
    caption = text;
    repaint();
}

void OstrafenIrView::reshape()
{
    envelope.assign ((size_t) std::max (0, getWidth() - 2 * (int) padding), floorDb);
    audibleSeconds = 0.0;
    const auto length = source[0].size();
    if (numChannels == 0 || length == 0 || envelope.empty() || decayValue < 0.0f)
    {
        repaint();
        return;
    }

    for (int c = 0; c < numChannels; ++c)
        shaped[(size_t) c].resize (length);
    shaper.prepare (rate, decayValue, colorValue);
    const float* in[maxChannels] {};
    float* out[maxChannels] {};
    for (int c = 0; c < numChannels; ++c)
    {
        in[c] = source[(size_t) c].data();
        out[c] = shaped[(size_t) c].data();
    }
    shaper.shape (in, numChannels, 1.0f, (uint32_t) length, out, (uint32_t) length, reversed);

    float peak = 0.0f;
    size_t last = 0;
    for (int c = 0; c < numChannels; ++c)
        for (float x : shaped[(size_t) c])
            peak = std::max (peak, std::abs (x));
    const float floorLevel = peak * std::pow (10.0f, floorDb / 20.0f);
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < length; ++i)
            if (std::abs (shaped[(size_t) c][i]) > floorLevel)
                last = std::max (last, i + 1);
    audibleSeconds = static_cast<double> (last) / rate;
    if (peak <= 0.0f)
    {
        repaint();
        return;
    }

    // The time axis spans the whole source, so that a shorter decay visibly ends sooner.
    const auto columns = envelope.size();
    for (size_t column = 0; column < columns; ++column)
    {
        const size_t begin = column * length / columns, end = std::max (begin + 1, (column + 1) * length / columns);
        float columnPeak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            for (size_t i = begin; i < std::min (end, length); ++i)
                columnPeak = std::max (columnPeak, std::abs (shaped[(size_t) c][i]));
        envelope[column] = columnPeak > floorLevel ? 20.0f * std::log10 (columnPeak / peak) : floorDb;
    }
    repaint();
}

void OstrafenIrView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (bounds, cornerRadius);

    auto area = bounds.reduced (padding);
    if (caption.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (captionFont);
        g.drawText (caption, area.removeFromTop (captionHeight), juce::Justification::centredLeft, true);
    }

    // Faint lines every 20 dB.
    g.setColour (grid);
    for (float db = -gridStepDb; db > floorDb; db -= gridStepDb)
    {
        const float y = area.getY() + area.getHeight() * (db / floorDb);
        g.drawHorizontalLine (juce::roundToInt (y), area.getX(), area.getRight());
    }

    if (envelope.empty())
        return;
    const auto yOf = [&] (float db) { return area.getY() + area.getHeight() * (std::clamp (db, floorDb, 0.0f) / floorDb); };
    juce::Path outline, filled;
    filled.startNewSubPath (area.getX(), area.getBottom());
    for (size_t column = 0; column < envelope.size(); ++column)
    {
        const float x = area.getX() + (float) column + 0.5f;
        const float y = yOf (envelope[column]);
        if (column == 0)
            outline.startNewSubPath (x, y);
        else
            outline.lineTo (x, y);
        filled.lineTo (x, y);
    }
    filled.lineTo (area.getX() + (float) envelope.size(), area.getBottom());
    filled.closeSubPath();

    g.setGradientFill (
        juce::ColourGradient (violet.withAlpha (0.85f), 0.0f, area.getY(), violet.withAlpha (0.25f), 0.0f, area.getBottom(), false));
    g.fillPath (filled);
    g.setColour (violet.brighter (0.4f));
    g.strokePath (outline, juce::PathStrokeType (1.2f));
}
