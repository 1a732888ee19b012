/*
 * Draws both rotary knob styles through one shared routine. Each look-and-feel's drawRotarySlider
 * passes JUCE's start and end angles and the slider's proportional position to drawKnob. The two
 * styles differ only in where the value arc begins: at the start of travel, or halfway between the
 * two angles. drawKnob strokes a full ring in the outline colour, then the value arc over it while
 * the slider is enabled, then a thumb dot on the ring at the value's angle. Nothing is kept
 * between calls.
 */
#include "editor/OstrafenSliderLookAndFeel.h"

#include <cmath>

namespace
{
    // Large knobs hit this cap; smaller ones get half the radius instead, so a radius of 8 gives a
    // 4-pixel line.
    constexpr float maxLineWidth = 5.76f;

    // Angles are radians, clockwise from 12 o'clock. The value arc runs from arcStartAngle to the
    // value's angle, in whichever direction that is.
    void drawKnob (juce::Graphics& g, int x, int y, int width, int height, float position, float startAngle, float endAngle,
                   float arcStartAngle, juce::Slider& slider)
    {
        const auto outline = slider.findColour (juce::Slider::rotarySliderOutlineColourId);
        const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);

        // The thumb's diameter is twice the line width, so it reaches half a line width past the
        // radius, at most 2.88 pixels, which stays within this 10-pixel margin.
        const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
        const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
        // Linear map of the 0 ... 1 position onto the travel: start -2.4, end 2.4 and position
        // 0.75 give 1.2 radians.
        const auto toAngle = startAngle + position * (endAngle - startAngle);
        const auto lineWidth = juce::jmin (maxLineWidth, radius * 0.5f);
        // A stroke is centred on its path, so pulling the ring in by half the line width keeps its
        // outer edge at radius.
        const auto arcRadius = radius - lineWidth * 0.5f;
        const auto cx = bounds.getCentreX();
        const auto cy = bounds.getCentreY();
        const juce::PathStrokeType stroke (lineWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

        juce::Path track;
        track.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, 0.0f, juce::MathConstants<float>::twoPi, true);
        g.setColour (outline);
        g.strokePath (track, stroke);

        // A disabled slider shows only the track and the thumb.
        if (slider.isEnabled())
        {
            juce::Path valueArc;
            // When the value lies before arcStartAngle the arc runs backwards. At exactly the
            // midpoint in the centre style both angles are equal and no arc shows.
            valueArc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, arcStartAngle, toAngle, true);
            g.setColour (fill);
            g.strokePath (valueArc, stroke);
        }

        const auto thumbDiameter = lineWidth * 2.0f;
        // Subtracting pi / 2 turns the clockwise-from-12-o'clock angle into cos and sin measured
        // from 3 o'clock with y pointing down: angle 0 lands at (cx, cy - arcRadius), the top of
        // the ring.
        const juce::Point<float> thumbCentre (cx + arcRadius * std::cos (toAngle - juce::MathConstants<float>::halfPi),
                                              cy + arcRadius * std::sin (toAngle - juce::MathConstants<float>::halfPi));
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (thumbCentre));
    }
}

OstrafenSliderFillFromLeftLookAndFeel::~OstrafenSliderFillFromLeftLookAndFeel() = default;

void OstrafenSliderFillFromLeftLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                              float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                                              juce::Slider& slider)
{
    drawKnob (g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, rotaryStartAngle, slider);
}

OstrafenSliderFillFromCenterLookAndFeel::~OstrafenSliderFillFromCenterLookAndFeel() = default;

void OstrafenSliderFillFromCenterLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                                                juce::Slider& slider)
{
    // The arc starts at the midpoint of the travel: with angles -2.4 and 2.4 it begins at 0,
    // straight up.
    drawKnob (g, x, y, width, height, sliderPosProportional, rotaryStartAngle, rotaryEndAngle, (rotaryStartAngle + rotaryEndAngle) * 0.5f,
              slider);
}
