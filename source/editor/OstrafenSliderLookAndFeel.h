#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Flat rotary knobs: a full-circle track, a value arc and a round thumb on the same ring, with the
// line width capped at 5.76 pixels. Colours come from the slider (outline, fill and thumb IDs).
// Message thread only; an instance must outlive every slider that uses it.

// Fills the value arc from the start of the knob's travel to the current value.
class OstrafenSliderFillFromLeftLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~OstrafenSliderFillFromLeftLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
};

// Fills the value arc from the middle of the knob's travel, anticlockwise below it and clockwise
// above it; suits bipolar parameters.
class OstrafenSliderFillFromCenterLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ~OstrafenSliderFillFromCenterLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider& slider) override;
};
