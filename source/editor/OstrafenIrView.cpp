/*
 * Turns an IR's samples into a dB decay envelope and draws it with level and time scales.
 * setSource copies and, above 96 kHz, thins the samples, then marks the shaping as stale so that
 * the next setShaping reshapes. setShaping reshapes only when decay, colour or reverse change, and
 * resized reshapes to the new width. reshape runs the samples through IrShaper, finds the peak and
 * the last sample above floorDb, and fills one envelope value per plot column. paint only reads
 * the envelope, audibleSeconds and sourceSeconds.
 */
#include "editor/OstrafenIrView.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
    // Sources above this rate are thinned to at least viewRate.
    constexpr double thinningAbove = 96000.0;
    constexpr double viewRate = 48000.0;
    constexpr float cornerRadius = 6.0f;
    constexpr float padding = 8.0f;
    constexpr float captionHeight = 20.0f;
    constexpr float gridStepDb = 20.0f;
    // The scales' figures: small, grey, in a column left of the plot and a row below it.
    constexpr float scaleFontHeight = 13.0f;
    constexpr float levelScaleWidth = 38.0f;  // "-60 dB"
    constexpr float timeScaleHeight = 15.0f;
    constexpr float timeLabelWidth = 40.0f;
    constexpr float tickLength = 3.0f;
    // The time scale's steps: the smallest of these that keeps its figures this far apart.
    constexpr float minimumTickSpacing = 44.0f;
    // Tried in order. If even 10 s leaves too many ticks, 10 s is kept anyway.
    constexpr double timeSteps[] = { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0 };
    // Below this plot height only the top and bottom levels are named (their figures would touch).
    constexpr float heightForEveryLevel = 60.0f;

    // Nearly opaque black (alpha 0xe4).
    const juce::Colour panel (0xe4000000);
    const juce::Colour violet (0xff777fe2);
    const juce::Colour grid (0xff494949);
    const juce::Colour scaleText (0xffa8a8a8);

    // "0.5", "1", "1.25": no trailing zeros.
    juce::String secondsText (double seconds)
    {
        // Two decimals, then trailing zeros, then a bare point trimmed: 0.50 gives 0.5, 1.00 gives
        // "1." and then 1, and 1.25 stays as it is.
        auto text = juce::String (seconds, 2);
        text = text.trimCharactersAtEnd ("0");
        return text.trimCharactersAtEnd (".");
    }
}

void OstrafenIrView::setSource (const float* const* channels, int count, size_t length, double sampleRate)
{
    // The step is floor(sampleRate / viewRate): 192 kHz gives step 4 (48 kHz), and 176.4 kHz gives
    // step 3 (58.8 kHz). At 96 kHz or below every sample is kept.
    const size_t step = sampleRate > thinningAbove ? static_cast<size_t> (std::floor (sampleRate / viewRate)) : 1;
    // A null array or null first channel means nothing to show. Otherwise the count is forced into
    // 1 ... maxChannels.
    numChannels = channels == nullptr || channels[0] == nullptr ? 0 : std::clamp (count, 1, maxChannels);
    // The thinned rate, so that sample indices divided by rate are still seconds of the source.
    rate = sampleRate / static_cast<double> (step);
    // Every slot is cleared, so channels past numChannels left over from an earlier source hold
    // nothing.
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
    // Exact comparison, so repeated knob values skip the IrShaper run. After setSource, decayValue
    // is -1, so any decay of zero or more passes this test.
    if (decay == decayValue && color == colorValue && reverse == reversed)
        return;
    decayValue = decay;
    colorValue = color;
    reversed = reverse;
    reshape();
}

juce::String OstrafenIrView::getCaption() const
{
    // audibleSeconds is zero when nothing was shaped or no sample rose above the floor.
    if (audibleSeconds <= 0.0)
        return {};
    return juce::String (juce::roundToInt (floorDb)) + " dB at " + juce::String (audibleSeconds, 2) + " s";
}

juce::Rectangle<float> OstrafenIrView::plotArea() const
{
    // Worked example, the 200 x 84 venue view: padding leaves 184 x 68, the caption leaves a
    // height of 48, the level scale a width of 146, and the time scale a height of 33. That gives
    // 146 envelope columns.
    auto area = getLocalBounds().toFloat().reduced (padding);
    area.removeFromTop (captionHeight);
    area.removeFromLeft (levelScaleWidth);
    area.removeFromBottom (timeScaleHeight);
    return area;
}

void OstrafenIrView::reshape()
{
    // One value per whole pixel of plot width, each starting at floorDb. A plot less than one
    // pixel wide leaves the envelope empty, which paint treats as nothing to draw.
    envelope.assign ((size_t) std::max (0, (int) plotArea().getWidth()), floorDb);
    audibleSeconds = 0.0;
    const auto length = source[0].size();
    // Set before the early exit, so the time scale spans the source even while nothing is shaped.
    sourceSeconds = static_cast<double> (length) / rate;
    // A negative decayValue means setShaping has not run since the last setSource.
    if (numChannels == 0 || length == 0 || envelope.empty() || decayValue < 0.0f)
    {
        repaint();
        return;
    }

    // Only the active channels are sized, and each matches the source length.
    for (int c = 0; c < numChannels; ++c)
        shaped[(size_t) c].resize (length);
    // Prepared at the thinned rate, so the decay is applied in seconds of the source.
    shaper.prepare (rate, decayValue, colorValue);
    // Slots past numChannels stay null.
    const float* in[maxChannels] {};
    float* out[maxChannels] {};
    for (int c = 0; c < numChannels; ++c)
    {
        in[c] = source[(size_t) c].data();
        out[c] = shaped[(size_t) c].data();
    }
    // reversed gives the backwards IR that the Reverse switch plays.
    shaper.shape (in, numChannels, 1.0f, (uint32_t) length, out, (uint32_t) length, reversed);

    float peak = 0.0f;
    size_t last = 0;
    for (int c = 0; c < numChannels; ++c)
        for (float x : shaped[(size_t) c])
            peak = std::max (peak, std::abs (x));
    // floorDb is -60, so the floor is peak × 0.001: a peak of 0.5 gives a floor of 0.0005.
    const float floorLevel = peak * std::pow (10.0f, floorDb / 20.0f);
    // last ends as one past the latest index above the floor in any channel. For example, last =
    // 36960 at 48 kHz gives 0.77 s.
    for (int c = 0; c < numChannels; ++c)
        for (size_t i = 0; i < length; ++i)
            if (std::abs (shaped[(size_t) c][i]) > floorLevel)
                last = std::max (last, i + 1);
    audibleSeconds = static_cast<double> (last) / rate;
    // A silent result leaves last at 0 (nothing exceeds a zero floor) and every column at floorDb.
    if (peak <= 0.0f)
    {
        repaint();
        return;
    }

    // The time scale spans the whole source, so that a shorter decay visibly ends sooner.
    const auto columns = envelope.size();
    for (size_t column = 0; column < columns; ++column)
    {
        // Example: 36000 samples over 146 columns gives column 0 the range 0..246 and column 1 the
        // range 246..493. When the length is below the column count, the begin + 1 lower bound
        // still gives each column one sample.
        const size_t begin = column * length / columns, end = std::max (begin + 1, (column + 1) * length / columns);
        float columnPeak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            for (size_t i = begin; i < std::min (end, length); ++i)
                columnPeak = std::max (columnPeak, std::abs (shaped[(size_t) c][i]));
        // Relative to the overall peak: half the peak gives about -6 dB, and anything at or under
        // the floor gives floorDb.
        envelope[column] = columnPeak > floorLevel ? 20.0f * std::log10 (columnPeak / peak) : floorDb;
    }
    repaint();
}

void OstrafenIrView::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour (panel);
    g.fillRoundedRectangle (bounds, cornerRadius);

    if (const auto caption = getCaption(); caption.isNotEmpty())
    {
        g.setColour (juce::Colours::white);
        g.setFont (captionFont);
        g.drawText (caption, bounds.reduced (padding).removeFromTop (captionHeight), juce::Justification::centredLeft, true);
    }

    const auto plot = plotArea();
    paintLevelScale (g, plot);
    paintTimeScale (g, plot);

    // With nothing shaped, only the panel, caption and scales are drawn.
    if (envelope.empty() || audibleSeconds <= 0.0)
        return;
    // 0 dB maps to the plot's top and floorDb to its bottom, so -30 dB lands halfway. Values
    // outside that range are clamped.
    const auto yOf = [&] (float db) { return plot.getY() + plot.getHeight() * (std::clamp (db, floorDb, 0.0f) / floorDb); };
    juce::Path outline, filled;
    // The fill starts at the bottom left, follows the outline and closes at the bottom right below
    // the last column.
    filled.startNewSubPath (plot.getX(), plot.getBottom());
    for (size_t column = 0; column < envelope.size(); ++column)
    {
        // Each point sits at the centre of its pixel column.
        const float x = plot.getX() + (float) column + 0.5f;
        const float y = yOf (envelope[column]);
        if (column == 0)
            outline.startNewSubPath (x, y);
        else
            outline.lineTo (x, y);
        filled.lineTo (x, y);
    }
    filled.lineTo (plot.getX() + (float) envelope.size(), plot.getBottom());
    filled.closeSubPath();

    // Vertical gradient, from 85 % opacity at the top of the plot to 25 % at the bottom.
    g.setGradientFill (
        juce::ColourGradient (violet.withAlpha (0.85f), 0.0f, plot.getY(), violet.withAlpha (0.25f), 0.0f, plot.getBottom(), false));
    g.fillPath (filled);
    g.setColour (violet.brighter (0.4f));
    g.strokePath (outline, juce::PathStrokeType (1.2f));
}

// Faint lines every 20 dB, their levels at the left: "0 dB" at the top, floorDb at the bottom.
void OstrafenIrView::paintLevelScale (juce::Graphics& g, juce::Rectangle<float> plot) const
{
    g.setFont (captionFont.withHeight (scaleFontHeight));
    // Example: the 33-pixel venue plot names only 0 dB and -60.
    const bool everyLevel = plot.getHeight() >= heightForEveryLevel;
    // Visits 0, -20, -40 and -60. Steps of 20 are exact in float, so the loop reaches floorDb
    // itself.
    for (float db = 0.0f; db >= floorDb; db -= gridStepDb)
    {
        const float y = plot.getY() + plot.getHeight() * (db / floorDb);
        // Only the interior levels get a line. When the plot is short, their figures are skipped.
        if (db < 0.0f && db > floorDb)
        {
            g.setColour (grid);
            g.drawHorizontalLine (juce::roundToInt (y), plot.getX(), plot.getRight());
            if (! everyLevel)
                continue;
        }
        g.setColour (scaleText);
        // Only the top figure carries "dB"; the others are plain numbers such as "-20".
        const auto text = juce::String (juce::roundToInt (db)) + (db == 0.0f ? " dB" : "");
        // The top and bottom figures stay inside the plot's height; the others centre on their line.
        const float top = std::clamp (y - scaleFontHeight * 0.5f, plot.getY() - 2.0f, plot.getBottom() - scaleFontHeight + 2.0f);
        // The box ends tickLength + 2 pixels left of the plot, with the figure right-aligned in
        // it.
        g.drawText (text, juce::Rectangle<float> (plot.getX() - levelScaleWidth, top, levelScaleWidth - tickLength - 2.0f, scaleFontHeight),
                    juce::Justification::centredRight, false);
    }
}

// Seconds along the bottom, in steps that keep the figures apart; the last figure carries "s".
void OstrafenIrView::paintTimeScale (juce::Graphics& g, juce::Rectangle<float> plot) const
{
    // Nothing is drawn before a source is set or while the plot has no width.
    if (sourceSeconds <= 0.0 || plot.getWidth() <= 0.0f)
        return;
    // Example: a 146-pixel plot allows floor(3.3) = 3. For a 2.5 s source, 0.5 s would give 5 > 3
    // and 1 s gives 2.5, so the step is 1 s.
    const double maxTicks = std::max (1.0, std::floor (static_cast<double> (plot.getWidth() / minimumTickSpacing)));
    double step = timeSteps[std::size (timeSteps) - 1];
    for (double candidate : timeSteps)
        if (sourceSeconds / candidate <= maxTicks)
        {
            step = candidate;
            break;
        }

    g.setFont (captionFont.withHeight (scaleFontHeight));
    // The small epsilon keeps a quotient such as 9.9999999 from losing the final tick. In the
    // example, count is 2, giving ticks 0, 1 and "2 s".
    const auto count = static_cast<int> (std::floor (sourceSeconds / step + 1.0e-9));
    for (int k = 0; k <= count; ++k)
    {
        const double seconds = k * step;
        // Ticks are placed in proportion to sourceSeconds, so the last one falls short of the
        // right edge unless the source is a whole number of steps.
        const float x = plot.getX() + plot.getWidth() * static_cast<float> (seconds / sourceSeconds);
        g.setColour (grid);
        g.drawVerticalLine (juce::roundToInt (x), plot.getBottom(), plot.getBottom() + tickLength);
        g.setColour (scaleText);
        const auto text = secondsText (seconds) + (k == count ? " s" : "");
        // Centred on its tick, but kept inside the panel at either end.
        const float left =
            std::clamp (x - timeLabelWidth * 0.5f, plot.getX() - tickLength, plot.getRight() - timeLabelWidth + padding * 0.5f);
        // The first figure is left-justified so that "0" starts at the plot's left edge.
        g.drawText (text, juce::Rectangle<float> (left, plot.getBottom() + tickLength - 1.0f, timeLabelWidth, scaleFontHeight),
                    k == 0 ? juce::Justification::centredLeft : juce::Justification::centred, false);
    }
}
