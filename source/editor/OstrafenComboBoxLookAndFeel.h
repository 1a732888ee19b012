#pragma once

#include "editor/OstrafenFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The IR chooser's look: a square box with a chevron, the embedded font at height 30, and a popup
// list with black background, white centred items and a violet highlight. The box takes its
// colours from the combo box; the popup list takes them from this look-and-feel, which the
// combo box hands on to its menu.
// Message thread only; an instance must outlive every component that uses it.
class OstrafenComboBoxLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OstrafenComboBoxLookAndFeel();
    ~OstrafenComboBoxLookAndFeel() override;

    void drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive, bool isHighlighted,
                            bool isTicked, bool hasSubMenu, const juce::String& text, const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY, int buttonW, int buttonH,
                       juce::ComboBox& box) override;

    // The embedded typeface at height 30; the typeface is read from the font data once.
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

private:
    juce::SharedResourcePointer<OstrafenFonts::EmbeddedTypeface> embeddedTypeface;
};
