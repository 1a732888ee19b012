#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A flat on/off switch for a toggle button laid out like a knob: a pill-shaped track centred where
// a knob's ring is, violet with the thumb on the right when on, grey with it on the left when
// off, and "On" or "Off" where a knob shows its value. Message thread only; an instance must
// outlive every button that uses it.
class OstrafenSwitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    // The height of a knob's value box below the switch (as the knobs' text boxes).
    static constexpr int valueBoxHeight = 20;

    ~OstrafenSwitchLookAndFeel() override;

    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool isHighlighted, bool isDown) override;
};
