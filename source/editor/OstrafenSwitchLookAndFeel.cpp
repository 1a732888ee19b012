/*
 * Paints the switch from fixed sizes and three colours. On or off comes only from the button's
 * toggle state, and no state is kept between paints.
 */
#include "editor/OstrafenSwitchLookAndFeel.h"

namespace
{
    constexpr float trackWidth = 64.0f;
    constexpr float trackHeight = 30.0f;
    constexpr float thumbInset = 4.0f;

    const juce::Colour violet (0xff777fe2);
    const juce::Colour trackGrey (0xff494949);
    const juce::Colour thumbGrey (0xff6d6d6d);
}

OstrafenSwitchLookAndFeel::~OstrafenSwitchLookAndFeel() = default;

void OstrafenSwitchLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool)
{
    auto bounds = button.getLocalBounds().toFloat();
    // The value box is cut off the bottom first, so the track centres in the space left, where a
    // knob's ring would sit.
    const auto valueBox = bounds.removeFromBottom ((float) valueBoxHeight);
    const bool on = button.getToggleState();

    const auto track = juce::Rectangle<float> (trackWidth, trackHeight).withCentre (bounds.getCentre());
    g.setColour (on ? violet : trackGrey);
    g.fillRoundedRectangle (track, trackHeight * 0.5f);
    if (isHighlighted)
    {
        g.setColour (violet.brighter (0.3f));
        // The highlight ring sits 2 pixels outside the track, with its corner radius grown by the
        // same 2 so it follows the pill.
        g.drawRoundedRectangle (track.expanded (2.0f), trackHeight * 0.5f + 2.0f, 1.5f);
    }

    // 30 - 2 * 4 gives a 22-pixel thumb with 4 pixels of track around it. When on, its x is the
    // track's right edge - 4 - 22.
    const float thumbSize = trackHeight - 2.0f * thumbInset;
    const float thumbX = on ? track.getRight() - thumbInset - thumbSize : track.getX() + thumbInset;
    g.setColour (on ? juce::Colours::white : thumbGrey);
    g.fillEllipse (thumbX, track.getY() + thumbInset, thumbSize, thumbSize);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (15.0f));
    g.drawText (on ? "On" : "Off", valueBox, juce::Justification::centred, false);
}
