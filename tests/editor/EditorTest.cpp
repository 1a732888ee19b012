/*
 * Drives the plugin's editor the way a host would and checks what it shows: its fixed size, shared
 * typeface, layout and knob setup, and the chooser's items. It also checks that the venue picture
 * and description follow the IR index, whether it is set from the editor, from another thread or
 * before the editor opens. Further tests cover knob defaults, typed values, and a loaded or
 * dropped IR file with its envelope view. Each test builds a fresh processor, may set parameters
 * on it and then opens the editor. Controls are found among the editor's direct children by type,
 * name, text or bounds. The editor's own paint is drawn into an image and compared with the
 * embedded pictures, and tests that wait on the editor pump the message queue by hand.
 */
#include "BinaryData.h"
#include "editor/OstrafenPluginEditor.h"
#include "editor/OstrafenVenueDescriptions.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace juce
{
    // The framework's Linux message pump (not in a public header): runs one queued message.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    // A processor and its editor, the editor created the way the host asks for it. The
    // processor may be given a stored IR index before the editor opens.
    class EditorFixture : public testing::Test
    {
    protected:
        // The editor opens only when asked, so a test can set parameters or load a file first and
        // see what the editor shows on opening.
        void openEditor()
        {
            editor.reset (processor->createEditor());
            ASSERT_NE (editor, nullptr);
        }

        // The editor is destroyed before the processor it refers to, and before a derived fixture
        // deletes its files.
        void TearDown() override { editor.reset(); }

        juce::RangedAudioParameter& parameter (const char* id) { return *processor->valueTreeState.getParameter (id); }
        float rawValue (const char* id) { return processor->valueTreeState.getRawParameterValue (id)->load(); }

        // The parameter takes a normalised value: convertTo0to1 maps the index (1 to 6 for the
        // venues) into it, and setValueNotifyingHost follows the same path as host automation.
        void setIrIndexFromHost (int value)
        {
            auto& p = parameter ("irIndexState");
            p.setValueNotifyingHost (p.convertTo0to1 (static_cast<float> (value)));
        }

        // Searches only the editor's direct children and returns the first with both the type and
        // the name. After recording the failure it throws, since it must return a reference; the
        // exception ends the test.
        template <typename ComponentType>
        ComponentType& child (const juce::String& name)
        {
            for (auto* c : editor->getChildren())
                if (auto* typed = dynamic_cast<ComponentType*> (c); typed != nullptr && c->getName() == name)
                    return *typed;
            ADD_FAILURE() << "no child named " << name;
            throw std::runtime_error ("missing child");
        }

        juce::Slider& slider (const juce::String& name) { return child<juce::Slider> (name); }
        juce::ComboBox& chooser() { return child<juce::ComboBox> ("IR"); }

        // The captions and the description have no names: find them by their text or place.
        juce::Label& descriptionLabel()
        {
            // The label is found by its exact bounds, so moving it also means changing this
            // rectangle and the one in the layout test.
            for (auto* c : editor->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (c);
                    label != nullptr && c->getBounds() == juce::Rectangle<int> (217, 304, 470, 100))
                    return *label;
            ADD_FAILURE() << "no description label";
            throw std::runtime_error ("missing label");
        }

        juce::Label* caption (const juce::String& text)
        {
            // Returns null instead of failing, so a caller that needs the label must check it; the
            // layout test asserts each entry.
            for (auto* c : editor->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (c); label != nullptr && label->getText() == text)
                    return label;
            return nullptr;
        }

        // What the editor paints by itself, without its controls.
        juce::Image paintedPicture()
        {
            // The image is cleared to transparent at the editor's 700 by 600, so any pixel the
            // paint leaves untouched keeps alpha 0, which isBlank relies on.
            juce::Image image (juce::Image::ARGB, 700, 600, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            editor->paint (g);
            return image;
        }

        std::unique_ptr<OstrafenAudioProcessor> processor = std::make_unique<OstrafenAudioProcessor>();
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    // Parallel to pictureSizes: entry k is the picture of chooser item k + 1.
    const char* const pictureData[] = { BinaryData::IR_img_00_png, BinaryData::IR_img_01_png, BinaryData::IR_img_02_png,
                                        BinaryData::IR_img_03_png, BinaryData::IR_img_04_png, BinaryData::IR_img_05_png };
    const int pictureSizes[] = { BinaryData::IR_img_00_pngSize, BinaryData::IR_img_01_pngSize, BinaryData::IR_img_02_pngSize,
                                 BinaryData::IR_img_03_pngSize, BinaryData::IR_img_04_pngSize, BinaryData::IR_img_05_pngSize };

    juce::Image venuePicture (int irIndex)
    {
        return juce::ImageFileFormat::loadFrom (pictureData[irIndex], static_cast<size_t> (pictureSizes[irIndex]));
    }

    // Whether a holds b in its top-left corner.
    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Compares only over b's size, so a must be at least as large. A 700 by 600 paint against
        // a 700 by 408 picture checks the top 408 rows.
        for (int y = 0; y < b.getHeight(); ++y)
            for (int x = 0; x < b.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    bool isBlank (const juce::Image& image)
    {
        // Every pixel must have alpha 0; an area painted dark still counts as not blank.
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() != 0)
                    return false;
        return true;
    }

    // Parameter k runs over the venue indices, and the IR index it stores is k + 1.
    class EditorOpensOnStoredIr : public EditorFixture, public testing::WithParamInterface<int>
    {};
}

TEST_F (EditorFixture, isAFixed700By600WindowThatCannotBeResized)
{
    openEditor();
    EXPECT_EQ (editor->getWidth(), 700);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_FALSE (editor->isOpaque());
    EXPECT_TRUE (processor->hasEditor());
}

TEST_F (EditorFixture, captionsDescriptionAndChooserShareOneEmbeddedTypeface)
{
    openEditor();
    const auto* typeface = caption ("Decay")->getFont().getTypefacePtr().get();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "News Cycle");
    // Comparing typeface pointers rather than names checks that every control shares one typeface
    // object.
    EXPECT_EQ (caption ("Dry/Wet")->getFont().getTypefacePtr().get(), typeface);
    EXPECT_EQ (descriptionLabel().getFont().getTypefacePtr().get(), typeface);
    EXPECT_EQ (chooser().getLookAndFeel().getComboBoxFont (chooser()).getTypefacePtr().get(), typeface);
}

TEST_F (EditorFixture, laysOutItsControlsOnTheFixedGrid)
{
    openEditor();
    const std::pair<juce::Component*, juce::Rectangle<int>> expected[] = {
        { &chooser(), { 79, 246, 541, 39 } },
        { &slider ("Pre-delay"), { 15, 448, 110, 134 } },
        { &slider ("Decay"), { 155, 448, 110, 134 } },
        { &slider ("Color"), { 295, 448, 110, 134 } },
        { &child<juce::ToggleButton> ("Reverse"), { 435, 448, 110, 134 } },
        { &slider ("Dry/Wet"), { 575, 448, 110, 134 } },
        { caption ("Pre-delay"), { 0, 412, 140, 40 } },
        { caption ("Decay"), { 140, 412, 140, 40 } },
        { caption ("Color"), { 280, 412, 140, 40 } },
        { caption ("Reverse"), { 420, 412, 140, 40 } },
        { caption ("Dry/Wet"), { 560, 412, 140, 40 } },
        { &descriptionLabel(), { 217, 304, 470, 100 } },
    };

    for (const auto& [component, bounds] : expected)
    {
        ASSERT_NE (component, nullptr);
        EXPECT_EQ (component->getBounds(), bounds) << component->getName();
        EXPECT_TRUE (component->isVisible());
    }

    // Later children lie above earlier ones: the description label is topmost, the IR view
    // (in the picture's corner) lowest.
    EXPECT_EQ (editor->getChildren().getLast(), &descriptionLabel());
    EXPECT_NE (dynamic_cast<OstrafenIrView*> (editor->getChildren().getFirst()), nullptr);
    EXPECT_EQ (editor->getNumChildComponents(), 14);
}

TEST_F (EditorFixture, knobsAreRotaryWithEditableTextBoxesAndTheirParametersRanges)
{
    openEditor();
    const std::tuple<const char*, double, double, double> knobs[] = {
        { "Decay", 0.0, 1.0, 1.0 },
        { "Color", -1.0, 1.0, 0.0 },
        { "Dry/Wet", -1.0, 1.0, 0.0 },
        { "Pre-delay", 0.0, 250.0, 0.0 },
    };

    for (const auto& [name, minimum, maximum, defaultValue] : knobs)
    {
        auto& knob = slider (name);
        SCOPED_TRACE (name);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (knob.isTextBoxEditable());
        EXPECT_EQ (knob.getTextBoxWidth(), 90);
        EXPECT_EQ (knob.getTextBoxHeight(), 20);
        EXPECT_DOUBLE_EQ (knob.getMinimum(), minimum);
        EXPECT_DOUBLE_EQ (knob.getMaximum(), maximum);
        EXPECT_NEAR (knob.getInterval(), 0.01, 1e-6);
        EXPECT_DOUBLE_EQ (knob.getValue(), defaultValue);
        // Together with the end angle, this gives the knob a travel of 1.6 pi.
        EXPECT_NEAR (knob.getRotaryParameters().startAngleRadians, 1.2 * juce::MathConstants<double>::pi, 1e-5);
        EXPECT_NEAR (knob.getRotaryParameters().endAngleRadians, 2.8 * juce::MathConstants<double>::pi, 1e-5);
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderFillColourId), juce::Colour (0xff777fe2));
        EXPECT_EQ (knob.findColour (juce::Slider::rotarySliderOutlineColourId), juce::Colour (0xff494949));
        // The text box shows two decimals, and Pre-delay adds its unit: 0.0 reads "0.00 ms" and
        // Decay's 1.0 reads "1.00".
        EXPECT_EQ (knob.getTextFromValue (knob.getValue()),
                   juce::String (defaultValue, 2) + (juce::String (name) == "Pre-delay" ? " ms" : ""));
    }

    // Decay fills from the start of its travel, the two bipolar knobs from the middle.
    EXPECT_NE (dynamic_cast<OstrafenSliderFillFromLeftLookAndFeel*> (&slider ("Decay").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<OstrafenSliderFillFromCenterLookAndFeel*> (&slider ("Color").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<OstrafenSliderFillFromCenterLookAndFeel*> (&slider ("Dry/Wet").getLookAndFeel()), nullptr);
    EXPECT_NE (dynamic_cast<OstrafenComboBoxLookAndFeel*> (&chooser().getLookAndFeel()), nullptr);
}

TEST_F (EditorFixture, chooserListsTheSixCatalogueNamesWithIdsOneToSixThenTheFileEntry)
{
    openEditor();
    auto& box = chooser();
    ASSERT_EQ (box.getNumItems(), 7);
    // Index 6 is the seventh item, after the venues at indices 0 to 5 with ids 1 to 6.
    EXPECT_EQ (box.getItemId (6), OstrafenAudioProcessorEditor::loadFileItemId);
    EXPECT_EQ (box.getItemText (6), "Load IR file...");
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ (box.getItemId (k), k + 1);
        EXPECT_EQ (box.getItemText (k), juce::String (processor->reverb.irCatalogue[k].name));
    }
    EXPECT_EQ (box.getItemText (3), "UB - PARANINF");
    EXPECT_EQ (box.getTooltip(), "Choose Impulse Response");
    EXPECT_EQ (box.getJustificationType().getFlags(), juce::Justification::centred);
}

TEST_P (EditorOpensOnStoredIr, showsItsItemPictureAndDescriptionBeforeTheFirstPaint)
{
    const int k = GetParam();
    // The index is set before the editor exists, so the editor must read the stored value when it
    // opens rather than wait for a change.
    setIrIndexFromHost (k + 1);
    openEditor();

    EXPECT_EQ (chooser().getSelectedId(), k + 1);
    EXPECT_EQ (descriptionLabel().getText(), OstrafenVenueDescriptions::get (k));
    const auto painted = paintedPicture();
    EXPECT_TRUE (samePixels (painted, venuePicture (k)));
    // The pictures are 408 rows high, so the 192 rows below them must stay fully transparent.
    EXPECT_TRUE (isBlank (painted.getClippedImage ({ 0, 408, 700, 192 })));  // no background below the picture
}

// Range (0, 6) gives 0 to 5; the name generator numbers cases from 1 to match the IR index.
INSTANTIATE_TEST_SUITE_P (Editor, EditorOpensOnStoredIr, testing::Range (0, 6),
                          [] (const testing::TestParamInfo<int>& caseInfo) { return "irIndex" + std::to_string (caseInfo.param + 1); });

TEST_F (EditorFixture, venuesHaveTheirOwnPicturesAndTheUniversityRoomsShareOneText)
{
    for (int k = 0; k < 6; ++k)
    {
        // PNG header: 8-bit RGBA (colour type 6), not interlaced; and no pixel lets anything through.
        const auto* header = reinterpret_cast<const juce::uint8*> (pictureData[k]);
        EXPECT_EQ (header[24], 8) << k;
        EXPECT_EQ (header[25], 6) << k;
        EXPECT_EQ (header[28], 0) << k;
        const auto picture = venuePicture (k);
        // Every pixel must be fully opaque, with alpha 255.
        bool opaque = true;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                opaque = opaque && picture.getPixelAt (x, y).getAlpha() == 255;
        EXPECT_TRUE (opaque) << k;

        EXPECT_GT (OstrafenVenueDescriptions::get (k).length(), 200) << k;
        EXPECT_EQ (venuePicture (k).getWidth(), 700);
        EXPECT_EQ (venuePicture (k).getHeight(), 408);
        // Each pair is compared once, with other always above k.
        for (int other = k + 1; other < 6; ++other)
        {
            EXPECT_FALSE (samePixels (venuePicture (k), venuePicture (other))) << k << " and " << other;
            // Indices 1 and 3 are exempt because they share one text, which is checked after the
            // loop.
            if (! (k == 1 && other == 3))
            {
                EXPECT_NE (OstrafenVenueDescriptions::get (k), OstrafenVenueDescriptions::get (other)) << k << " and " << other;
            }
        }
    }
    EXPECT_EQ (OstrafenVenueDescriptions::get (1), OstrafenVenueDescriptions::get (3));
    // Indices outside 0 to 5 give an empty text.
    EXPECT_TRUE (OstrafenVenueDescriptions::get (-1).isEmpty());
    EXPECT_TRUE (OstrafenVenueDescriptions::get (6).isEmpty());
}

TEST_F (EditorFixture, choosingAnItemSetsTheIrIndexAndShowsThatVenue)
{
    openEditor();
    // Item id 4 is venue index 3 and stores 4 in irIndexState. Its description equals index 1's
    // because the two share one text.
    chooser().setSelectedId (4, juce::sendNotificationSync);  // "UB - PARANINF"

    EXPECT_FLOAT_EQ (rawValue ("irIndexState"), 4.0f);
    EXPECT_EQ (descriptionLabel().getText(), OstrafenVenueDescriptions::get (1));
    EXPECT_TRUE (samePixels (paintedPicture(), venuePicture (3)));
}

TEST_F (EditorFixture, hostAutomationFromAnotherThreadReachesChooserPictureAndText)
{
    openEditor();
    // The parameter changes off the message thread. Joining first makes sure the change has been
    // posted before the queue is pumped.
    std::thread host ([this] { setIrIndexFromHost (6); });
    host.join();

    // The attachment forwards the change to the message thread.
    for (int i = 0; i < 100 && chooser().getSelectedId() != 6; ++i)
        juce::dispatchNextMessageOnSystemQueue (true);

    EXPECT_EQ (chooser().getSelectedId(), 6);
    EXPECT_EQ (descriptionLabel().getText(), OstrafenVenueDescriptions::get (5));
    EXPECT_TRUE (samePixels (paintedPicture(), venuePicture (5)));

    // On the message thread the change arrives at once.
    setIrIndexFromHost (3);
    EXPECT_EQ (chooser().getSelectedId(), 3);
    EXPECT_TRUE (samePixels (paintedPicture(), venuePicture (2)));
}

TEST_F (EditorFixture, noSelectionClearsPictureAndDescription)
{
    setIrIndexFromHost (2);
    openEditor();
    auto& box = chooser();
    // The id is cleared without notification and the handler is called directly, so it sees
    // selection 0 with no parameter change behind it.
    box.setSelectedId (0, juce::dontSendNotification);
    box.onChange();

    EXPECT_TRUE (descriptionLabel().getText().isEmpty());
    EXPECT_TRUE (isBlank (paintedPicture()));           // nothing painted, not even a background
    EXPECT_FLOAT_EQ (rawValue ("irIndexState"), 2.0f);  // the handler sends nothing
}

TEST_F (EditorFixture, doubleClickReturnsAKnobToItsParametersDefault)
{
    // These normalised values lie away from the defaults and are set before opening, so the knobs
    // start there.
    parameter ("decayState").setValueNotifyingHost (0.2f);
    parameter ("colorState").setValueNotifyingHost (0.9f);
    openEditor();

    for (auto [name, id, defaultValue] : { std::tuple { "Decay", "decayState", 1.0f }, std::tuple { "Color", "colorState", 0.0f } })
    {
        auto& knob = slider (name);
        // Without this precondition, a passing check below would prove nothing.
        ASSERT_NE (rawValue (id), defaultValue);
        // A synthetic event with a click count of 2 at a point inside the knob, delivered by
        // calling mouseDoubleClick directly.
        const juce::MouseEvent doubleClick (juce::Desktop::getInstance().getMainMouseSource(), { 55.0f, 57.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f,
                                            0.0f, &knob, &knob, juce::Time::getCurrentTime(), { 55.0f, 57.0f },
                                            juce::Time::getCurrentTime(), 2, false);
        knob.mouseDoubleClick (doubleClick);
        EXPECT_FLOAT_EQ (rawValue (id), defaultValue) << name;
    }
}

TEST_F (EditorFixture, typingIntoAKnobsTextBoxSetsItsParameterThroughTheParametersConversion)
{
    openEditor();
    const std::tuple<const char*, const char*, const char*, float> entries[] = {
        { "Color", "colorState", "-0.5", -0.5f },
        { "Dry/Wet", "dryWetState", "0.257", 0.26f },  // snapped to the parameter's step
        { "Decay", "decayState", "7", 1.0f },          // clamped to the range
    };

    for (const auto& [name, id, text, expected] : entries)
    {
        juce::Label* textBox = nullptr;
        // The last Label among the slider's children is taken as its text box.
        for (auto* c : slider (name).getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                textBox = label;
        ASSERT_NE (textBox, nullptr);

        // Synchronous notification lets the slider parse, snap and clamp the text before rawValue
        // is read.
        textBox->setText (text, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (id), expected, 1e-6) << name;
    }
}

namespace
{
    // A processor with an IR file loaded before its editor opens.
    class EditorWithFile : public EditorFixture
    {
    protected:
        // createTempFile gives an unused path, which SetUp turns into a directory for the test
        // files.
        juce::File folder = juce::File::createTempFile ("editor-ir");
        juce::File file = folder.getChildFile ("Room Tone.wav");

        void SetUp() override
        {
            folder.createDirectory();
            // 9600 samples written at 96 kHz make 0.1 s. The noise decays with a time constant of
            // 2000 samples, and the fixed seed makes it the same on every run.
            juce::AudioBuffer<float> ir (1, 9600);
            juce::Random random (2);
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (0, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 2000.0f));
            std::unique_ptr<juce::AudioFormatWriter> writer (
                juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 96000.0, 1, 24, {}, 0));
            ASSERT_NE (writer, nullptr);
            // The writer is destroyed as SetUp returns, which completes the file before any test
            // loads it.
            writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
        }
        void TearDown() override
        {
            // The editor goes first, so nothing holds the folder's files when they are deleted.
            EditorFixture::TearDown();
            folder.deleteRecursively();
        }

        OstrafenIrView& irView() { return *dynamic_cast<OstrafenIrView*> (editor->getChildren().getFirst()); }

        // Runs queued messages (the editor's poll among them) until the condition holds.
        template <typename Condition>
        bool pumpUntil (Condition condition)
        {
            // At most 2000 rounds of one message and a 1 ms sleep, so a condition that never holds
            // fails after about two seconds or more.
            for (int i = 0; i < 2000 && ! condition(); ++i)
            {
                juce::dispatchNextMessageOnSystemQueue (true);
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            // The condition is checked once more so the result reflects the final state, not the
            // loop counter.
            return condition();
        }
    };
}

TEST_F (EditorWithFile, showsTheFilesNameDetailsAndEnvelopeInsteadOfThePictureAndAVenueChoiceReplacesIt)
{
    // Index 2 is stored first, so choosing item 2 later sets the same value, which must still drop
    // the file.
    setIrIndexFromHost (2);
    // An empty message from loadNow means the file loaded.
    ASSERT_TRUE (processor->userIrFile.loadNow (file).isEmpty());
    openEditor();

    EXPECT_EQ (chooser().getText(), "Room Tone.wav");
    // 0.10 s is 9600 samples at 96 kHz.
    EXPECT_TRUE (descriptionLabel().getText().contains ("Mono IR file, 96.0 kHz, 0.10 s")) << descriptionLabel().getText();
    EXPECT_FALSE (samePixels (paintedPicture(), venuePicture (1)));
    // With a file the view is wider than 600 pixels; once a venue is chosen it shrinks below 250.
    EXPECT_GT (irView().getWidth(), 600);
    EXPECT_NEAR (irView().getAudibleSeconds(), 0.1, 0.01);
    // The caption names the number: the level the envelope reaches and when.
    EXPECT_EQ (irView().getCaption(), "-60 dB at " + juce::String (irView().getAudibleSeconds(), 2) + " s");

    chooser().setSelectedId (2, juce::sendNotificationSync);  // the venue IR Index already names
    EXPECT_FALSE (processor->userIrFile.getStatus().chosen);
    EXPECT_FLOAT_EQ (rawValue ("irIndexState"), 2.0f);
    EXPECT_TRUE (samePixels (paintedPicture(), venuePicture (1)));
    EXPECT_LT (irView().getWidth(), 250);
}

TEST_F (EditorWithFile, aDroppedFileIsLoadedAndABadOneIsOneMessageWhileTheVenuePlays)
{
    openEditor();
    auto* target = dynamic_cast<juce::FileDragAndDropTarget*> (editor.get());
    ASSERT_NE (target, nullptr);

    const auto bad = folder.getChildFile ("notes.txt");
    bad.replaceWithText ("not audio");
    // Dropped files load asynchronously, hence the pumping. A file that is not audio brings up one
    // visible message naming it.
    target->filesDropped ({ bad.getFullPathName() }, 10, 10);
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            for (auto* c : editor->getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (c);
                    label != nullptr && label->isVisible() && label->getText().startsWith ("Cannot load notes.txt: "))
                    return true;
            return false;
        }));
    // The chooser stays on item 1, the venue that keeps playing.
    EXPECT_EQ (chooser().getSelectedId(), 1);

    target->filesDropped ({ file.getFullPathName() }, 10, 10);
    EXPECT_TRUE (pumpUntil ([&] { return chooser().getText() == "Room Tone.wav"; }));
    EXPECT_FLOAT_EQ (rawValue ("irIndexState"), 1.0f);  // loading a file leaves IR Index
}

TEST_F (EditorWithFile, theIrViewFollowsDecayAndReverse)
{
    openEditor();
    // Reference values taken at the full decay with forward playback.
    const double full = irView().getAudibleSeconds();
    const auto forward = irView().getEnvelope();
    parameter ("decayState").setValueNotifyingHost (0.2f);
    // A normalised decay of 0.2 must bring the audible time below 70% of the full one.
    ASSERT_TRUE (pumpUntil ([&] { return irView().getAudibleSeconds() < 0.7 * full; })) << full;

    parameter ("reverseState").setValueNotifyingHost (1.0f);
    // Reversed, the envelope must change, and its first value must fall below -20 now that the
    // quiet end comes first.
    ASSERT_TRUE (pumpUntil ([&] { return irView().getEnvelope() != forward && irView().getEnvelope().front() < -20.0f; }));
}

// A true-stereo file: its four channels named as such, and an envelope over every path (here the
// right-to-left path lasts longest).
TEST_F (EditorWithFile, showsATrueStereoFileAndTheEnvelopeOfAllItsPaths)
{
    const auto trueStereo = folder.getChildFile ("Quad Room.wav");
    {
        // Channel 2, right to left in the four-channel order, is noise for all 9600 samples, 0.2 s
        // at 48 kHz. The other three stop after 2400 samples, 0.05 s.
        juce::AudioBuffer<float> ir (4, 9600);
        juce::Random random (3);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (c, i, i < (c == 2 ? 9600 : 2400) ? random.nextFloat() - 0.5f : 0.0f);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (trueStereo.createOutputStream().release(), 48000.0, 4, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
    }
    ASSERT_TRUE (processor->userIrFile.loadNow (trueStereo).isEmpty());
    openEditor();

    EXPECT_EQ (chooser().getText(), "Quad Room.wav");
    EXPECT_TRUE (descriptionLabel().getText().contains ("True stereo (4 channels) IR file, 48.0 kHz, 0.20 s"))
        << descriptionLabel().getText();
    // About 0.2 s: the longest path sets the audible length, not channel 0.
    EXPECT_NEAR (irView().getAudibleSeconds(), 0.2, 0.01);
}
