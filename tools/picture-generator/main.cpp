// Draws the six 700 x 408 venue pictures: the venue in rows 0 ... 298, then a violet name panel
// over columns 0 ... 210 and black to the right, where the editor shows the description.
// Writes 8-bit RGBA, non-interlaced, fully opaque PNGs (JUCE's writer on an ARGB image).
//
//   ostrafen-picture-generator [OUTPUT_DIR]
//
// Without OUTPUT_DIR the pictures go to the build tree's pictures/ folder, never into the
// committed resources/: replacing those takes naming that folder.

#include "Scene.h"
#include "ToolOptions.h"
#include "Venues.h"

#include "BinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>
#include <vector>

namespace
{
    // One output picture: its file name, the lines of the name panel, and the function that paints
    // the venue.
    struct Venue
    {
        const char* fileName;
        std::vector<const char*> nameLines;
        std::function<void (juce::Graphics&)> draw;
    };

    void drawNamePanel (juce::Graphics& g, const juce::Typeface::Ptr& typeface, const std::vector<const char*>& lines)
    {
        // The lower band covers rows 299 ... 407, which is 109 pixels tall, across the full width.
        const juce::Rectangle<int> band (0, Scene::viewHeight, Scene::width, Scene::height - Scene::viewHeight);
        g.setColour (juce::Colours::black);
        g.fillRect (band);

        const auto panel = band.withWidth (Scene::panelWidth);
        g.setColour (juce::Colour (0xff777fe2));
        g.fillRect (panel);

        // As large as the longest line allows, at most 46 pixels, set a little heavier than the
        // face's regular weight so that it reads from a distance.
        auto font = juce::Font (typeface).withHeight (46.0f);
        // The text area is 211 - 24 = 187 wide and 109 - 16 = 93 tall.
        const auto textArea = panel.reduced (12, 8).toFloat();
        for (auto* line : lines)
        {
            const auto lineWidth = font.getStringWidthFloat (line);
            if (lineWidth > textArea.getWidth())
                font = font.withHeight (font.getHeight() * textArea.getWidth() / lineWidth);
        }
        // Also caps the height so that all lines fit vertically. Two lines allow 46.5, so 46
        // stays; three lines would allow 31.
        const auto lineHeight = juce::jmin (font.getHeight(), textArea.getHeight() / static_cast<float> (lines.size()));
        font = font.withHeight (lineHeight);

        const auto blockHeight = lineHeight * static_cast<float> (lines.size());
        // Centres the block of lines vertically inside the text area.
        auto y = textArea.getY() + (textArea.getHeight() - blockHeight) * 0.5f;
        juce::Path letters;
        for (auto* line : lines)
        {
            juce::GlyphArrangement glyphs;
            // At most one line per call, with a minimum horizontal scale of 1.0, so the glyphs are
            // never squeezed.
            glyphs.addFittedText (font, line, textArea.getX(), y, textArea.getWidth(), lineHeight, juce::Justification::centredLeft, 1,
                                  1.0f);
            glyphs.createPath (letters);
            y += lineHeight;
        }
        g.setColour (juce::Colour (0xff101018));
        g.fillPath (letters);
        // Stroking the filled outline adds the extra weight mentioned above.
        g.strokePath (letters, juce::PathStrokeType (1.1f));
    }

    bool writePicture (const Venue& venue, const juce::Typeface::Ptr& typeface, const juce::File& directory)
    {
        // Starts as a cleared ARGB image, which is then filled black.
        juce::Image image (juce::Image::ARGB, Scene::width, Scene::height, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::black);
            g.fillAll();
            {
                // Saving the state makes the clip below apply only to the venue. Once the state is
                // restored, the name panel can draw in the lower band.
                juce::Graphics::ScopedSaveState state (g);
                g.reduceClipRegion (0, 0, Scene::width, Scene::viewHeight);
                venue.draw (g);
            }
            drawNamePanel (g, typeface, venue.nameLines);
        }

        // Opaque by construction; make it exact in case antialiased edges left partial alpha.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                image.setPixelAt (x, y, image.getPixelAt (x, y).withAlpha (1.0f));

        const auto file = directory.getChildFile (venue.fileName);
        // JUCE's FileOutputStream writes onto the end of an existing file, so the old picture is
        // removed first.
        file.deleteFile();
        juce::FileOutputStream out (file);
        // If the stream did not open, the PNG writer is not called.
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::cerr << "cannot write " << file.getFullPathName() << "\n";
            return false;
        }
        std::cout << file.getFullPathName() << "\n";
        return true;
    }
}

int main (int argc, char** argv)
{
    const ToolOptions::OptionTable optionTable { "ostrafen-picture-generator",
                                                 std::string ("usage: ostrafen-picture-generator [OUTPUT_DIR]\n"
                                                              "Draws the six venue pictures into OUTPUT_DIR, by default ")
                                                     + OSTRAFEN_PICTURES_DIR
                                                     + ".\nTo replace the committed pictures, name the repository's resources/ folder.\n",
                                                 {},
                                                 {},
                                                 1 };
    const auto parsed = ToolOptions::parse (argc, argv, optionTable);
    if (! parsed.line)
        return parsed.exitStatus;
    const auto& arguments = parsed.line->positionals;

    // JUCE is set up here, before any typeface or image work.
    juce::ScopedJuceInitialiser_GUI juce;

    // A relative OUTPUT_DIR is resolved against the current working directory.
    const juce::File directory (! arguments.empty() ? juce::File::getCurrentWorkingDirectory().getChildFile (arguments.front())
                                                    : juce::File (OSTRAFEN_PICTURES_DIR));
    // createDirectory also succeeds when the folder already exists.
    if (! directory.createDirectory())
    {
        std::cerr << "cannot create " << directory.getFullPathName() << "\n";
        return 1;
    }

    // The name font comes from data embedded in the program, so the result does not depend on the
    // machine's fonts.
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::NewsCycleRegular_ttf,
                                                                   static_cast<size_t> (BinaryData::NewsCycleRegular_ttfSize));

    const std::vector<Venue> venues {
        { "IR_img_00.png", { "PALAU DE LA", "MUSICA" }, Venues::drawConcertHall },
        { "IR_img_01.png", { "UB -", "VESTIBULO" }, Venues::drawVestibule },
        { "IR_img_02.png", { "MNAC -", "SALA OVAL" }, Venues::drawOvalHall },
        { "IR_img_03.png", { "UB -", "PARANINF" }, Venues::drawAssemblyHall },
        { "IR_img_04.png", { "LA MODEL" }, Venues::drawPrison },
        { "IR_img_05.png", { "REFUGI 307" }, Venues::drawShelter },
    };

    // Stops at the first file that cannot be written and returns 1. Pictures written before it
    // stay on disk.
    for (const auto& venue : venues)
        if (! writePicture (venue, typeface, directory))
            return 1;

    return 0;
}
