#include "editor/OstrafenPluginEditor.h"

#include "BinaryData.h"
#include "editor/OstrafenFonts.h"
#include "editor/OstrafenVenueDescriptions.h"
#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <array>

namespace
{
    constexpr int editorWidth = 700;
    constexpr int editorHeight = 600;
    constexpr int pictureHeight = 408;

    constexpr juce::uint32 violet = 0xff777fe2;

    struct Picture
    {
        const char* data;
        int size;
    };

    const std::array<Picture, OstrafenVenueDescriptions::numVenues> pictures { {
        { BinaryData::IR_img_00_png, BinaryData::IR_img_00_pngSize },
        { BinaryData::IR_img_01_png, BinaryData::IR_img_01_pngSize },
        { BinaryData::IR_img_02_png, BinaryData::IR_img_02_pngSize },
        { BinaryData::IR_img_03_png, BinaryData::IR_img_03_pngSize },
        { BinaryData::IR_img_04_png, BinaryData::IR_img_04_pngSize },
        { BinaryData::IR_img_05_png, BinaryData::IR_img_05_pngSize },
    } };

    void styleKnob (juce::Slider& slider, juce::LookAndFeel& lookAndFeel)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 20);

        slider.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff6d6d6d));
        slider.setColour (juce::Slider::thumbColourId, juce::Colour (violet));
        slider.setColour (juce::Slider::trackColourId, juce::Colour (0xff494949));
        slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (violet));
        slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colour (0xff494949));
        slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xffffffff));
        slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    }

    void styleCaption (juce::Label& label, const juce::String& text, const juce::Font& font)
    {
        label.setText (text, juce::dontSendNotification);
        label.setFont (font);
        label.setJustificationType (juce::Justification::centred);
    }
}

OstrafenAudioProcessorEditor::OstrafenAudioProcessorEditor (OstrafenAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                                            ConvolutionReverb& reverbToUse)
    : juce::AudioProcessorEditor (owner), valueTreeState (state), reverb (reverbToUse)
{
    // Fixed size: no resize limits, constrainer or corner. This also runs resized().
    setSize (editorWidth, editorHeight);

    for (int k = 0; k < IrCatalogue::numEntries; ++k)
        irChooser.addItem (juce::String (reverb.irCatalogue[k].name), k + 1);

    // Installed before the chooser's attachment so that its first, synchronous update already
    // shows the stored IR's picture and text.
    irChooser.onChange = [this] { showVenue (irChooser.getSelectedId() - 1); };

    using Attachments = juce::AudioProcessorValueTreeState;
    decayAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::decayId, decaySlider);
    colorAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::colorId, colorSlider);
    dryWetAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::dryWetId, dryWetSlider);
    irIndexAttachment = std::make_unique<Attachments::ComboBoxAttachment> (valueTreeState, OstrafenParameters::irIndexId, irChooser);

    styleKnob (decaySlider, fillFromLeftLookAndFeel);
    styleKnob (colorSlider, fillFromCenterLookAndFeel);
    styleKnob (dryWetSlider, fillFromCenterLookAndFeel);

    irChooser.setLookAndFeel (&comboBoxLookAndFeel);
    irChooser.setTooltip ("Choose Impulse Response");
    irChooser.setJustificationType (juce::Justification::centred);
    irChooser.setColour (juce::ComboBox::backgroundColourId, juce::Colour (violet));
    irChooser.setColour (juce::ComboBox::textColourId, juce::Colour (0xff000000));
    irChooser.setColour (juce::ComboBox::outlineColourId, juce::Colour (violet));
    irChooser.setColour (juce::ComboBox::buttonColourId, juce::Colour (0xff000000));
    irChooser.setColour (juce::ComboBox::arrowColourId, juce::Colour (0xff000000));
    irChooser.setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (violet));

    // The chooser's look-and-feel holds the shared typeface already; the fonts keep it alive.
    const auto typeface = juce::SharedResourcePointer<OstrafenFonts::EmbeddedTypeface>()->get();
    const auto captionFont = OstrafenFonts::makeFont (typeface, 30.0f);
    styleCaption (decayLabel, "Decay", captionFont);
    styleCaption (colorLabel, "Color", captionFont);
    styleCaption (dryWetLabel, "Dry/Wet", captionFont);

    // Inside the picture's black band, right of the name panel; resized() never moves it.
    descriptionLabel.setBounds (217, 304, 470, 100);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setFont (OstrafenFonts::makeFont (typeface, 24.0f));

    addAndMakeVisible (decaySlider);
    addAndMakeVisible (colorSlider);
    addAndMakeVisible (dryWetSlider);
    addAndMakeVisible (irChooser);
    addAndMakeVisible (decayLabel);
    addAndMakeVisible (colorLabel);
    addAndMakeVisible (dryWetLabel);
    addAndMakeVisible (descriptionLabel);
}

// Members go in reverse order: attachments, controls, then the look-and-feels.
OstrafenAudioProcessorEditor::~OstrafenAudioProcessorEditor() = default;

void OstrafenAudioProcessorEditor::paint (juce::Graphics& g)
{
    if (imageData == nullptr)
        return;

    // The cache keeps the decoded picture, keyed by its data pointer, for later paints.
    const auto image = juce::ImageCache::getFromMemory (imageData, imageSize);
    g.drawImageAt (image.rescaled (editorWidth, pictureHeight, juce::Graphics::mediumResamplingQuality), 0, 0, false);
}

void OstrafenAudioProcessorEditor::resized()
{
    const auto width = getWidth();
    const auto centreColumnX = static_cast<int> (static_cast<float> (width) * 0.5f - 55.0f);

    irChooser.setBounds (static_cast<int> (static_cast<float> (width - 541) * 0.5f), 246, 541, 39);
    decaySlider.setBounds (99, 448, 110, 134);
    colorSlider.setBounds (centreColumnX, 448, 110, 134);
    dryWetSlider.setBounds (width - 209, 448, 110, 134);
    decayLabel.setBounds (99, 412, 110, 40);
    colorLabel.setBounds (centreColumnX, 412, 110, 40);
    dryWetLabel.setBounds (width - 209, 412, 110, 40);
}

// The chooser's change handler: IR k, or nothing for k outside 0 ... 5 (no selection).
void OstrafenAudioProcessorEditor::showVenue (int irIndex)
{
    if (irIndex >= 0 && irIndex < OstrafenVenueDescriptions::numVenues)
    {
        imageData = pictures[static_cast<size_t> (irIndex)].data;
        imageSize = pictures[static_cast<size_t> (irIndex)].size;
    }
    else
    {
        imageData = nullptr;
        imageSize = 0;
    }

    descriptionLabel.setText (OstrafenVenueDescriptions::get (irIndex), juce::dontSendNotification);
    repaint();
}
