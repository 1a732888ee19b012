/*
 * Renders the slider and combo-box look-and-feels with the software renderer into transparent ARGB
 * images, then checks the colour and alpha of pixels at computed points. renderKnob draws a rotary
 * slider in three pure colours. pixelOnRing then reads the colour at a given angle and radius,
 * which tells track, value arc and thumb apart. anyPixel, inkColumns and maxAlpha scan whole
 * images. renderComboBox and renderPopupItem draw combo boxes and menu items the same way, and the
 * popup colours and font are read straight from the look-and-feel. Each render builds its own
 * look-and-feel and component, so no test depends on another's state.
 */
#include "editor/OstrafenComboBoxLookAndFeel.h"
#include "editor/OstrafenSliderLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

// The look-and-feels drawn with the software renderer into transparent images, in distinct
// colours so that every pixel tells which part of the drawing it belongs to.
namespace
{
    // Each colour uses a single channel. A search for green anywhere can therefore only find
    // value-arc fill, and a red pixel on the ring can only be track.
    const juce::Colour outlineColour (0xffff0000);
    const juce::Colour fillColour (0xff00ff00);
    const juce::Colour thumbColour (0xff0000ff);

    // Angles in degrees, clockwise from 12 o'clock; the framework's default rotary travel.
    constexpr float startAngle = 1.2f * juce::MathConstants<float>::pi;
    // 2.8 pi is 504 degrees, which is 144 degrees past 12 o'clock. With startAngle at 216 degrees
    // the travel spans 288 degrees, and position 0.5 lands on 216 + 144 = 360, straight up.
    constexpr float endAngle = 2.8f * juce::MathConstants<float>::pi;

    // The editor's knob area: a 110 x 134 slider less its 20-pixel text box.
    constexpr float knobCx = 55.0f, knobCy = 57.0f, knobArcRadius = 42.12f;

    // Sets the three slider colours that drawRotarySlider reads, so every knob test uses the same
    // colour for each part.
    void prepareSlider (juce::Slider& slider)
    {
        slider.setColour (juce::Slider::rotarySliderOutlineColourId, outlineColour);
        slider.setColour (juce::Slider::rotarySliderFillColourId, fillColour);
        slider.setColour (juce::Slider::thumbColourId, thumbColour);
    }

    // Draws the knob at a position from 0 to 1 into the whole width x height box. The image is
    // kept at least 1 x 1, while the look-and-feel still receives the requested size. The default
    // 110 x 114 is the editor's knob area, centred on (55, 57).
    juce::Image renderKnob (juce::LookAndFeel& lookAndFeel, float position, bool enabled = true, int width = 110, int height = 114)
    {
        juce::Slider slider;
        prepareSlider (slider);
        slider.setEnabled (enabled);

        juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, width, height, position, startAngle, endAngle, slider);
        return image;
    }

    // Reads the pixel under the point that lies at the given degrees, clockwise from 12 o'clock,
    // and radius from the knob centre. For example, 90 degrees gives x 97.12, y 57, so pixel (97,
    // 57); 180 degrees gives (55, 99). Flooring picks the pixel that contains the point.
    juce::Colour pixelOnRing (const juce::Image& image, float degrees, float radius = knobArcRadius)
    {
        const auto a = juce::degreesToRadians (degrees);
        const auto x = knobCx + radius * std::sin (a);
        const auto y = knobCy - radius * std::cos (a);
        return image.getPixelAt (static_cast<int> (std::floor (x)), static_cast<int> (std::floor (y)));
    }

    // Scans row by row and stops at the first pixel the predicate accepts; returns false when no
    // pixel matches.
    bool anyPixel (const juce::Image& image, std::function<bool (juce::Colour)> predicate)
    {
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (predicate (image.getPixelAt (x, y)))
                    return true;
        return false;
    }

    // One value-arc case: which look-and-feel to use, the slider position, and the ring angles
    // (measured as in pixelOnRing) that must show fill or plain track.
    struct ArcCase
    {
        const char* name;
        bool fromCentre;
        float position;
        std::vector<float> filledAngles;  // on the value arc
        std::vector<float> trackAngles;   // track only
    };

    // Lets gtest print a case by its name instead of by its raw bytes.
    void PrintTo (const ArcCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class KnobArc : public testing::TestWithParam<ArcCase>
    {};
}

TEST (KnobGeometry, thumbSitsOnTheRingAtTheValueAngleAndIsTwoLineWidthsAcross)
{
    OstrafenSliderFillFromLeftLookAndFeel lookAndFeel;
    const auto image = renderKnob (lookAndFeel, 0.5f);  // straight up with the default travel

    // Centre (55, 57 - 42.12) = (55, 14.88), diameter 11.52: 5 pixels out is thumb, 7 is not.
    EXPECT_EQ (image.getPixelAt (55, 14), thumbColour);
    EXPECT_EQ (image.getPixelAt (50, 14), thumbColour);
    EXPECT_EQ (image.getPixelAt (59, 14), thumbColour);
    EXPECT_EQ (image.getPixelAt (55, 10), thumbColour);
    EXPECT_EQ (image.getPixelAt (55, 19), thumbColour);
    EXPECT_NE (image.getPixelAt (47, 14), thumbColour);
    EXPECT_NE (image.getPixelAt (62, 14), thumbColour);
    EXPECT_EQ (image.getPixelAt (55, 7).getAlpha(), 0);  // above the thumb: nothing
}

TEST (KnobGeometry, trackIsAFullCircleOfLineWidthCappedAt576)
{
    OstrafenSliderFillFromLeftLookAndFeel lookAndFeel;
    // At position 0 there is no value arc, so every sampled ring point must be plain track.
    const auto image = renderKnob (lookAndFeel, 0.0f);

    // 6 o'clock lies outside the knob's travel, yet the track closes the circle there.
    EXPECT_EQ (pixelOnRing (image, 180.0f), outlineColour);
    EXPECT_EQ (pixelOnRing (image, 90.0f), outlineColour);

    // The ring spans 42.12 +- 2.88 around the centre (the base class would use 8 pixels).
    EXPECT_EQ (pixelOnRing (image, 180.0f, knobArcRadius - 1.5f), outlineColour);
    EXPECT_EQ (pixelOnRing (image, 180.0f, knobArcRadius + 1.5f), outlineColour);
    EXPECT_EQ (pixelOnRing (image, 180.0f, knobArcRadius + 4.0f).getAlpha(), 0);
    EXPECT_EQ (pixelOnRing (image, 180.0f, knobArcRadius - 4.0f).getAlpha(), 0);
    // The centre pixel stays transparent, so the track is an open ring and not a filled disc.
    EXPECT_EQ (image.getPixelAt (55, 57).getAlpha(), 0);
}

TEST_P (KnobArc, fillsExactlyTheValueArc)
{
    const auto& c = GetParam();
    OstrafenSliderFillFromLeftLookAndFeel fromLeft;
    OstrafenSliderFillFromCenterLookAndFeel fromCentre;
    // The cast gives both branches of the conditional the same type, because the two
    // look-and-feels are different classes.
    const auto image = renderKnob (c.fromCentre ? static_cast<juce::LookAndFeel&> (fromCentre) : fromLeft, c.position);

    for (auto angle : c.filledAngles)
        EXPECT_EQ (pixelOnRing (image, angle), fillColour) << "at " << angle << " degrees";
    for (auto angle : c.trackAngles)
        EXPECT_EQ (pixelOnRing (image, angle), outlineColour) << "at " << angle << " degrees";
}

// The travel runs from 216 degrees (about 7 o'clock) through 0 to 144 degrees.
INSTANTIATE_TEST_SUITE_P (
    LookAndFeel, KnobArc,
    testing::Values (ArcCase { "fromStartAtHalf", false, 0.5f, { 225.0f, 270.0f, 330.0f }, { 30.0f, 90.0f, 140.0f, 200.0f } },
                     ArcCase { "fromStartAtFull", false, 1.0f, { 225.0f, 270.0f, 0.0f, 90.0f, 130.0f }, { 180.0f, 200.0f } },
                     ArcCase { "fromCentreBelowMiddle", true, 0.25f, { 310.0f, 340.0f }, { 230.0f, 260.0f, 30.0f, 90.0f } },
                     ArcCase { "fromCentreAboveMiddle", true, 0.75f, { 20.0f, 50.0f }, { 100.0f, 270.0f, 330.0f } },
                     ArcCase { "fromCentreAtMiddle", true, 0.5f, {}, { 20.0f, 340.0f, 270.0f, 90.0f } }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.name); });

TEST (KnobGeometry, disabledKnobDrawsTrackAndThumbButNoArc)
{
    OstrafenSliderFillFromLeftLookAndFeel lookAndFeel;
    // Full position with the slider disabled. Any green pixel would be value arc, so none may
    // appear. The track at 270 degrees and the thumb at 144 degrees, the end of travel, must still
    // be drawn.
    const auto image = renderKnob (lookAndFeel, 1.0f, false);

    EXPECT_FALSE (anyPixel (image, [] (juce::Colour c) { return c.getGreen() > 0; }));
    EXPECT_EQ (pixelOnRing (image, 270.0f), outlineColour);
    EXPECT_EQ (pixelOnRing (image, 144.0f), thumbColour);
}

TEST (KnobGeometry, knobOfTwentyPixelsOrLessDrawsNothingVisible)
{
    OstrafenSliderFillFromLeftLookAndFeel fromLeft;
    OstrafenSliderFillFromCenterLookAndFeel fromCentre;

    // Each size has a side of at most 20 pixels. Both look-and-feels must leave every pixel fully
    // transparent at each size, 12 x 12 included.
    for (auto [width, height] : { std::pair { 20, 114 }, std::pair { 110, 20 }, std::pair { 12, 12 } })
    {
        for (auto* lookAndFeel : { static_cast<juce::LookAndFeel*> (&fromLeft), static_cast<juce::LookAndFeel*> (&fromCentre) })
        {
            const auto image = renderKnob (*lookAndFeel, 0.8f, true, width, height);
            EXPECT_FALSE (anyPixel (image, [] (juce::Colour c) { return c.getAlpha() > 0; })) << width << " x " << height;
        }
    }
}

TEST (KnobGeometry, smallKnobScalesLineWidthWithItsRadius)
{
    // 30 x 30: radius 5, line width 2.5, ring radius 3.75 around (15, 15), thumb 5 across.
    OstrafenSliderFillFromLeftLookAndFeel lookAndFeel;
    // Draws inline instead of through renderKnob to get a 30 x 30 square. The inner block ends the
    // Graphics before any pixel is read.
    juce::Slider slider;
    prepareSlider (slider);
    juce::Image image (juce::Image::ARGB, 30, 30, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, 30, 30, 0.5f, startAngle, endAngle, slider);
    }

    EXPECT_EQ (image.getPixelAt (14, 11), thumbColour);     // thumb centre (15, 11.25)
    // Row 18 lies inside the ring's 17.5 to 20 band at 6 o'clock. Row 21 lies below the band, and
    // (15, 15) is the empty centre.
    EXPECT_EQ (image.getPixelAt (15, 18).getAlpha(), 255);  // ring at 6 o'clock, y 17.5 ... 20
    EXPECT_EQ (image.getPixelAt (15, 21).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (15, 15).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (15, 7).getAlpha(), 0);  // above the 5-pixel thumb
}

namespace
{
    // Draws a combo box with a navy background, red outline and white arrow through a fresh
    // look-and-feel. The whole box is passed as the button area, with isButtonDown false.
    juce::Image renderComboBox (bool enabled, int width = 200, int height = 40)
    {
        OstrafenComboBoxLookAndFeel lookAndFeel;
        juce::ComboBox box;
        box.setSize (width, height);
        box.setEnabled (enabled);
        box.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff000080));
        box.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xffff0000));
        box.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xffffffff));

        juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lookAndFeel.drawComboBox (g, width, height, false, 0, 0, width, height, box);
        return image;
    }

    // The brightest green channel inside the arrow's zone (the arrow is the only green there).
    int brightestArrowPixel (const juce::Image& image)
    {
        // Scans columns width - 30 to width - 11 on every row (170 to 189 for the default width of
        // 200) and keeps the largest green value.
        int brightest = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = image.getWidth() - 30; x < image.getWidth() - 10; ++x)
                brightest = juce::jmax (brightest, static_cast<int> (image.getPixelAt (x, y).getGreen()));
        return brightest;
    }
}

TEST (ComboBoxLook, boxHasSquareCornersAndAFullOutline)
{
    const auto image = renderComboBox (true);
    const juce::Colour outline (0xffff0000);

    // Rounded corners would leave the corner pixels partly transparent.
    for (auto [x, y] : { std::pair { 0, 0 }, std::pair { 199, 0 }, std::pair { 0, 39 }, std::pair { 199, 39 }, std::pair { 100, 0 },
                         std::pair { 0, 20 } })
    {
        // The four corners and two edge midpoints must be opaque and nearly pure red; the margins
        // of 250 and 5 allow slight blending.
        const auto pixel = image.getPixelAt (x, y);
        EXPECT_EQ (pixel.getAlpha(), 255) << x << ", " << y;
        EXPECT_GE (pixel.getRed(), 250) << x << ", " << y;
        EXPECT_LE (pixel.getBlue(), 5) << x << ", " << y;
    }

    // (1, 1) already shows pure background, so the outline is one pixel wide.
    EXPECT_EQ (image.getPixelAt (1, 1), juce::Colour (0xff000080));
    EXPECT_EQ (image.getPixelAt (100, 20), juce::Colour (0xff000080));
}

TEST (ComboBoxLook, arrowIsDrawnAtNinetyPercentAlphaAndFadesWhenDisabled)
{
    // White over navy: the green channel is the arrow's alpha at full coverage.
    EXPECT_NEAR (brightestArrowPixel (renderComboBox (true)), 0.9 * 255, 3);
    EXPECT_NEAR (brightestArrowPixel (renderComboBox (false)), 0.2 * 255, 3);

    // Chevron centre (width - 20, height / 2 + 3), pointing down.
    const auto image = renderComboBox (true);
    // (180, 23) lies at the chevron's centre and must be inked; (180, 16), seven rows above, must
    // get no arrow ink.
    EXPECT_GT (image.getPixelAt (180, 23).getGreen(), 100);
    EXPECT_EQ (image.getPixelAt (180, 16).getGreen(), 0);
}

TEST (ComboBoxLook, popupListIsWhiteOnBlackWithAVioletHighlight)
{
    OstrafenComboBoxLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xff000000));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::textColourId), juce::Colour (0xffffffff));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xff777fe2));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedTextColourId), juce::Colour (0xff000000));

    // The chooser's own colours are left to the base.
    juce::LookAndFeel_V4 base;
    // Comparing with a fresh LookAndFeel_V4 shows that the popup colour overrides leave the
    // ComboBox colour ids unchanged.
    EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::backgroundColourId), base.findColour (juce::ComboBox::backgroundColourId));
}

TEST (ComboBoxLook, fontIsTheEmbeddedFaceAtHeightThirty)
{
    OstrafenComboBoxLookAndFeel lookAndFeel;
    juce::ComboBox box;
    box.setSize (541, 39);
    const auto font = lookAndFeel.getComboBoxFont (box);

    EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
    EXPECT_EQ (font.getTypefaceName(), "News Cycle");
    // A non-null typeface pointer shows the face was actually loaded, not just named.
    EXPECT_TRUE (font.getTypefacePtr() != nullptr);
}

TEST (ComboBoxLook, readsTheEmbeddedTypefaceOnceForEveryCallAndEveryLookAndFeel)
{
    OstrafenComboBoxLookAndFeel first, second;
    juce::ComboBox box;
    // The same pointer across three calls and two separate instances shows that one typeface
    // object is created and then shared.
    const auto typeface = first.getComboBoxFont (box).getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    for (int call = 0; call < 3; ++call)
    {
        EXPECT_EQ (first.getComboBoxFont (box).getTypefacePtr(), typeface);
        EXPECT_EQ (second.getComboBoxFont (box).getTypefacePtr(), typeface);
    }
}

namespace
{
    // Brace initialisation fills the fields in order, so { true, true } sets isActive and
    // isHighlighted, and { true, false, true, height } also makes a separator of the given height.
    struct PopupItem
    {
        bool isActive = true;
        bool isHighlighted = false;
        bool isSeparator = false;
        int height = 30;
    };

    // Draws one menu item over an area 200 wide and item.height tall: not ticked, no submenu, and
    // no shortcut, icon or text colour.
    juce::Image renderPopupItem (const PopupItem& item, const juce::String& text = "ITEM")
    {
        OstrafenComboBoxLookAndFeel lookAndFeel;
        juce::Image image (juce::Image::ARGB, 200, item.height, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 200, item.height }, item.isSeparator, item.isActive, item.isHighlighted, false, false,
                                       text, {}, nullptr, nullptr);
        return image;
    }

    // Horizontal extent of the pixels with any alpha.
    juce::Range<int> inkColumns (const juce::Image& image)
    {
        // Starts from an inverted range so the first inked pixel sets both ends. The result is
        // half-open, [left, right + 1). With no ink it stays inverted, so the caller asserts a
        // length before using it.
        int left = image.getWidth(), right = -1;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                }
        return { left, right + 1 };
    }

    // Highest alpha anywhere in the image; 0 for a fully transparent one.
    int maxAlpha (const juce::Image& image)
    {
        int result = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                result = juce::jmax (result, static_cast<int> (image.getPixelAt (x, y).getAlpha()));
        return result;
    }
}

TEST (PopupItemLook, itemTextIsCentredNotLeftAligned)
{
    // Area 200 wide: 1 + 5 + 22 (icon column) off the left and 1 + 5 + 3 off the right leave
    // columns 28 ... 190, whose centre is 109.5.
    const auto ink = renderPopupItem ({}, "ITEM");
    const auto columns = inkColumns (ink);
    ASSERT_GT (columns.getLength(), 10);
    // Left-aligned text would start near column 28. Requiring the start beyond 60 and the midpoint
    // within 2 of 109.5 tells centred text apart from it.
    EXPECT_NEAR ((columns.getStart() + columns.getEnd()) * 0.5, 109.5, 2.0);
    EXPECT_GT (columns.getStart(), 60);
}

TEST (PopupItemLook, highlightFillsOnlyActiveItems)
{
    const auto highlighted = renderPopupItem ({ true, true });
    // (2, 2) and (197, 27) lie inside the violet fill, which stops at a 1-pixel margin. Any black
    // pixel shows that the highlighted text is drawn black.
    EXPECT_EQ (highlighted.getPixelAt (2, 2), juce::Colour (0xff777fe2));
    EXPECT_EQ (highlighted.getPixelAt (197, 27), juce::Colour (0xff777fe2));
    EXPECT_EQ (highlighted.getPixelAt (0, 0).getAlpha(), 0);  // the 1-pixel margin stays clear
    EXPECT_TRUE (anyPixel (highlighted, [] (juce::Colour c) { return c == juce::Colour (0xff000000); }));

    // Highlighted but inactive: no fill, white text at half alpha.
    const auto inactive = renderPopupItem ({ false, true });
    EXPECT_EQ (inactive.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_NEAR (maxAlpha (inactive), 128, 2);
    // Every pixel above alpha 16 must have blue of at least 240, which means white text. Faint
    // antialiased edges below 16 are ignored.
    EXPECT_FALSE (anyPixel (inactive, [] (juce::Colour c) { return c.getAlpha() > 16 && c.getBlue() < 240; }));

    // Plain active item: white text at full alpha, no fill.
    const auto plain = renderPopupItem ({});
    EXPECT_EQ (plain.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (maxAlpha (plain), 255);
}

TEST (PopupItemLook, separatorIsOneFaintRowOnTheFifthRow)
{
    // Heights 9 and 10 must both put the line on row 4. 77 is 0.3 x 255 = 76.5 rounded, and is
    // checked within 1. Columns 5 and 194 are inked while 4 and 195 are not, which is a 5-pixel
    // inset on each side.
    for (int height : { 9, 10 })
    {
        const auto image = renderPopupItem ({ true, false, true, height });
        for (int y = 0; y < height; ++y)
        {
            const auto expectedAlpha = y == 4 ? 77 : 0;  // white at alpha 0.3
            EXPECT_NEAR (image.getPixelAt (100, y).getAlpha(), expectedAlpha, 1) << "height " << height << ", row " << y;
        }
        EXPECT_EQ (image.getPixelAt (4, 4).getAlpha(), 0);
        EXPECT_GT (image.getPixelAt (5, 4).getAlpha(), 0);
        EXPECT_GT (image.getPixelAt (194, 4).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (195, 4).getAlpha(), 0);
    }
}
