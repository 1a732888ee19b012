/*
 * A JUCE LookAndFeel for the editor's combo boxes: the constructor sets the popup menu's colours,
 * drawPopupMenuItem draws separators and centred items with optional icon, tick, submenu arrow and
 * shortcut, drawComboBox draws a flat outlined box with a stroked chevron, and getComboBoxFont
 * returns the embedded typeface at a fixed height.
 */
#include "editor/OstrafenComboBoxLookAndFeel.h"

namespace
{
    constexpr float comboBoxFontHeight = 30.0f;

    void drawSeparator (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour textColour)
    {
        // A 5-pixel side inset, then a 1-pixel line at mid height: for a height of 21, 21 * 0.5 -
        // 0.5 = 10 rows are removed and the line sits on the middle row.
        auto r = area.reduced (5, 0);
        r.removeFromTop (juce::roundToInt (static_cast<float> (r.getHeight()) * 0.5f - 0.5f));
        g.setColour (textColour.withAlpha (0.3f));
        g.fillRect (r.removeFromTop (1));
    }
}

OstrafenComboBoxLookAndFeel::OstrafenComboBoxLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff000000));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffffffff));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff777fe2));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xff000000));
}

OstrafenComboBoxLookAndFeel::~OstrafenComboBoxLookAndFeel() = default;

void OstrafenComboBoxLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                                     bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                                     const juce::String& shortcutKeyText, const juce::Drawable* icon,
                                                     const juce::Colour* textColour)
{
    if (isSeparator)
    {
        drawSeparator (g, area, findColour (juce::PopupMenu::textColourId));
        return;
    }

    // A caller-given textColour overrides the menu's text colour, but only for items that are not
    // both highlighted and active, which use highlightedTextColourId.
    const auto colour = textColour != nullptr ? *textColour : findColour (juce::PopupMenu::textColourId);
    auto r = area.reduced (1);

    if (isHighlighted && isActive)
    {
        g.setColour (findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (r);
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        // Disabled items are drawn at half the colour's alpha.
        g.setColour (colour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
    }

    // Side inset of up to 5 pixels, less for narrow items: a width of 60 gives 3.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = getPopupMenuFont();
    // The font is capped at 1/1.3 of the row height, so a 26-pixel row caps it at 20 pixels.
    const auto maxFontHeight = static_cast<float> (r.getHeight()) / 1.3f;
    if (font.getHeight() > maxFontHeight)
        font.setHeight (maxFontHeight);
    g.setFont (font);

    // The icon column, as wide as that cap, is reserved even with no icon or tick, so every item's
    // text lines up.
    const auto iconArea = r.removeFromLeft (juce::roundToInt (maxFontHeight)).toFloat();

    if (icon != nullptr)
    {
        icon->drawWithin (g, iconArea, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 1.0f);
        // After an icon, a further gap of half the capped font height.
        r.removeFromLeft (juce::roundToInt (maxFontHeight * 0.5f));
    }
    else if (isTicked)
    {
        const auto tick = getTickShape (1.0f);
        g.fillPath (tick, tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The arrow size uses the uncapped popup font's ascent, not the capped font.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        const auto x = static_cast<float> (r.removeFromRight (static_cast<int> (arrowH)).getX());
        const auto halfH = static_cast<float> (r.getCentreY());

        juce::Path arrow;
        arrow.startNewSubPath (x, halfH - arrowH * 0.5f);
        arrow.lineTo (x + arrowH * 0.6f, halfH);
        arrow.lineTo (x, halfH + arrowH * 0.5f);
        g.strokePath (arrow, juce::PathStrokeType (2.0f));
    }

    // The chooser's items read best centred under the centred box text.
    r.removeFromRight (3);
    // At most one line; a longer label is squeezed or cut to fit r.
    g.drawFittedText (text, r, juce::Justification::centred, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        auto shortcutFont = font;
        // Shortcut text is drawn at three quarters of the item font's height, slightly narrowed,
        // right-aligned in the same area.
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

void OstrafenComboBoxLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    // A corner radius of 0 makes this a plain rectangle.
    g.fillRoundedRectangle (juce::Rectangle<int> (0, 0, width, height).toFloat(), 0.0f);

    g.setColour (box.findColour (juce::ComboBox::outlineColourId));
    // The half-pixel inset puts the 1-pixel outline on whole pixels; jmax keeps the size
    // non-negative for a zero width or height.
    g.drawRoundedRectangle (juce::Rectangle<float> (0.5f, 0.5f, static_cast<float> (juce::jmax (0, width - 1)),
                                                    static_cast<float> (juce::jmax (0, height - 1))),
                            0.0f, 1.0f);

    // Integer division happens before the cast: a height of 25 gives 12. The chevron then spans
    // width - 27 to width - 13, peaking 5 pixels lower at width - 20.
    const auto cy = static_cast<float> (height / 2);
    juce::Path arrow;
    arrow.startNewSubPath (static_cast<float> (width - 30) + 3.0f, cy - 2.0f);
    arrow.lineTo (static_cast<float> (width - 20), cy + 3.0f);
    arrow.lineTo (static_cast<float> (width - 10) - 3.0f, cy - 2.0f);

    // A disabled box dims its arrow to alpha 0.2.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withAlpha (box.isEnabled() ? 0.9f : 0.2f));
    g.strokePath (arrow, juce::PathStrokeType (2.0f));
}

juce::Font OstrafenComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // Every box gets the same 30-pixel font whatever its height.
    return OstrafenFonts::makeFont (embeddedTypeface->get(), comboBoxFontHeight);
}
