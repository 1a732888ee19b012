/*
 * Builds the plugin's fixed-size window: a venue picture or a file panel at the top, the IR
 * chooser, an IR envelope view, and a row of five controls attached to the parameters. Two sources
 * decide what is shown: the IR Index parameter, followed through irIndexAttachment, and the user
 * IR file, whose generation counter the timer polls. refresh chooses between them, with a playing
 * file taking precedence, and hands over to showFile or showVenue. Those set the view's source,
 * layout and text. The timer also passes decay, colour and reverse to the IR view, so its envelope
 * follows the knobs.
 */
#include "editor/OstrafenPluginEditor.h"

#include "BinaryData.h"
#include "editor/OstrafenFonts.h"
#include "editor/OstrafenVenueDescriptions.h"
#include "plugin/OstrafenIrFile.h"
#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <array>
#include <cmath>

namespace
{
    constexpr int editorWidth = 700;
    constexpr int editorHeight = 600;
    // Each venue picture is scaled to 700 x pictureHeight. The rows from bandTop to pictureHeight
    // form the black band holding the name and description.
    constexpr int pictureHeight = 408;

    // The control row: five columns of columnWidth, each a 110-pixel knob (or the switch) under
    // its caption.
    constexpr int columnWidth = 140;
    // Five 140-pixel columns fill the 700-pixel width exactly, and each knob is inset (140 - 110)
    // / 2 = 15 pixels.
    constexpr int knobWidth = 110;
    constexpr int knobTop = 448;
    constexpr int knobHeight = 134;
    constexpr int captionTop = 412;
    constexpr int captionHeight = 40;

    // The band under the picture: the name panel at its left, the description right of it.
    constexpr int bandTop = 298;
    constexpr int namePanelWidth = 211;
    const juce::Rectangle<int> descriptionBounds { 217, 304, 470, 100 };
    const juce::Rectangle<int> nameTextBounds { 12, 312, 190, 90 };
    // The IR view: a small panel in the picture's top right corner for a venue, the whole
    // picture above the chooser for a file.
    const juce::Rectangle<int> venueViewBounds { 488, 12, 200, 84 };
    // Wider and taller than the venue panel, so a file's envelope gets most of the area above the
    // chooser.
    const juce::Rectangle<int> fileViewBounds { 24, 20, 652, 208 };
    // The file message: one line just above the chooser.
    const juce::Rectangle<int> messageBounds { 79, 206, 541, 34 };

    constexpr juce::uint32 violet = 0xff777fe2;
    // Slightly translucent dark background behind the message text.
    constexpr juce::uint32 messageBackground = 0xec121218;
    constexpr juce::uint32 messageText = 0xffff9d8f;
    constexpr juce::uint32 messageOutline = 0xffd04a3c;
    constexpr juce::uint32 fileBackgroundTop = 0xff1d1d2b;
    constexpr float dragOutlineWidth = 4.0f;

    // The address and byte count of one embedded image, as ImageCache::getFromMemory needs them.
    struct Picture
    {
        const char* data;
        int size;
    };

    // Entry k is the picture for venue k, the same index showVenue uses. The array size is fixed
    // by the venue count.
    const std::array<Picture, OstrafenVenueDescriptions::numVenues> pictures { {
        { BinaryData::IR_img_00_png, BinaryData::IR_img_00_pngSize },
        { BinaryData::IR_img_01_png, BinaryData::IR_img_01_pngSize },
        { BinaryData::IR_img_02_png, BinaryData::IR_img_02_pngSize },
        { BinaryData::IR_img_03_png, BinaryData::IR_img_03_pngSize },
        { BinaryData::IR_img_04_png, BinaryData::IR_img_04_pngSize },
        { BinaryData::IR_img_05_png, BinaryData::IR_img_05_pngSize },
    } };

    // The slider keeps only a pointer to the look-and-feel, which must outlive it.
    void styleKnob (juce::Slider& slider, juce::LookAndFeel& lookAndFeel)
    {
        slider.setLookAndFeel (&lookAndFeel);
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        // A 90 × 20 editable value box below the knob, drawn without background or outline.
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

    // A count equal to trueStereoChannels is named as true stereo, a count of 1 as mono, and any
    // other count as stereo.
    juce::String channelText (int numChannels)
    {
        if (numChannels == UserIr::trueStereoChannels)
            return "True stereo (4 channels)";
        return numChannels == 1 ? "Mono" : "Stereo";
    }
}

// The IR view shapes with the reverb's own curves, so its envelope follows the same decay and
// colour mapping.
OstrafenAudioProcessorEditor::OstrafenAudioProcessorEditor (OstrafenAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                                            const ConvolutionReverb& reverbToUse)
    : juce::AudioProcessorEditor (owner), irView (reverbToUse.curves), ostrafen (owner), valueTreeState (state), reverb (reverbToUse)
{
    // Fixed size: no resize limits, constrainer or corner. This also runs resized().
    setSize (editorWidth, editorHeight);

    // Item ids are k + 1 because id 0 means "no selection" in a ComboBox.
    for (int k = 0; k < IrCatalogue::numEntries; ++k)
        irChooser.addItem (juce::String (reverb.irCatalogue[k].name), k + 1);
    irChooser.addSeparator();
    // chooserChanged tests this id before the venue range.
    irChooser.addItem (loadFileItemText, loadFileItemId);
    irChooser.onChange = [this] { chooserChanged(); };

    using Attachments = juce::AudioProcessorValueTreeState;
    decayAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::decayId, decaySlider);
    colorAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::colorId, colorSlider);
    dryWetAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::dryWetId, dryWetSlider);
    preDelayAttachment = std::make_unique<Attachments::SliderAttachment> (valueTreeState, OstrafenParameters::preDelayId, preDelaySlider);
    reverseAttachment = std::make_unique<Attachments::ButtonAttachment> (valueTreeState, OstrafenParameters::reverseId, reverseButton);
    // Each change to IR Index stores the raw value and re-runs refresh, so host automation and
    // preset loads also move the picture.
    irIndexAttachment = std::make_unique<juce::ParameterAttachment> (*valueTreeState.getParameter (OstrafenParameters::irIndexId),
                                                                     [this] (float value)
                                                                     {
                                                                         irIndexValue = value;
                                                                         refresh();
                                                                     });

    styleKnob (decaySlider, fillFromLeftLookAndFeel);
    styleKnob (colorSlider, fillFromCenterLookAndFeel);
    styleKnob (dryWetSlider, fillFromCenterLookAndFeel);
    styleKnob (preDelaySlider, fillFromLeftLookAndFeel);
    preDelaySlider.setTextValueSuffix (" ms");
    reverseButton.setLookAndFeel (&switchLookAndFeel);
    reverseButton.setTooltip ("Play the IR backwards");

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
    styleCaption (preDelayLabel, "Pre-delay", captionFont);
    styleCaption (reverseLabel, "Reverse", captionFont);

    // Inside the picture's black band, right of the name panel; resized() never moves it.
    descriptionLabel.setBounds (descriptionBounds);
    descriptionLabel.setJustificationType (juce::Justification::topLeft);
    descriptionLabel.setFont (OstrafenFonts::makeFont (typeface, 24.0f));

    messageLabel.setBounds (messageBounds);
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setFont (OstrafenFonts::makeFont (typeface, 22.0f));
    messageLabel.setColour (juce::Label::backgroundColourId, juce::Colour (messageBackground));
    messageLabel.setColour (juce::Label::textColourId, juce::Colour (messageText));
    messageLabel.setColour (juce::Label::outlineColourId, juce::Colour (messageOutline));
    messageLabel.setMinimumHorizontalScale (0.7f);

    // The caption font for the view's "-60 dB at ..." line.
    irView.setFont (OstrafenFonts::makeFont (typeface, 19.0f));
    // Clicks and drags pass through the view to the editor beneath it.
    irView.setInterceptsMouseClicks (false, false);

    addAndMakeVisible (irView);
    addAndMakeVisible (decaySlider);
    addAndMakeVisible (colorSlider);
    addAndMakeVisible (dryWetSlider);
    addAndMakeVisible (preDelaySlider);
    addAndMakeVisible (reverseButton);
    addAndMakeVisible (irChooser);
    addAndMakeVisible (decayLabel);
    addAndMakeVisible (colorLabel);
    addAndMakeVisible (dryWetLabel);
    addAndMakeVisible (preDelayLabel);
    addAndMakeVisible (reverseLabel);
    // Added hidden; refresh shows it only when the file status has a message.
    addChildComponent (messageLabel);
    addAndMakeVisible (descriptionLabel);

    // The stored IR's picture (or file) and text before the first paint.
    irIndexAttachment->sendInitialUpdate();
    // Runs once at once, rather than after the first tick, so the envelope is already shaped and
    // any file state is picked up before the first paint.
    timerCallback();
    startTimerHz (pollHz);
}

// Members go in reverse order: attachments, controls, then the look-and-feels.
OstrafenAudioProcessorEditor::~OstrafenAudioProcessorEditor()
{
    // Polling stops before the members it reads are destroyed.
    stopTimer();
}

void OstrafenAudioProcessorEditor::paint (juce::Graphics& g)
{
    // File mode draws its own ground, since no picture matches a user IR.
    if (showingFile)
    {
        // No picture: a dark ground for the envelope, the black band and the name panel.
        g.setGradientFill (
            juce::ColourGradient (juce::Colour (fileBackgroundTop), 0.0f, 0.0f, juce::Colours::black, 0.0f, (float) bandTop, false));
        g.fillRect (0, 0, editorWidth, bandTop);
        g.setColour (juce::Colours::black);
        g.fillRect (0, bandTop, editorWidth, pictureHeight - bandTop);
        g.setColour (juce::Colour (violet));
        g.fillRect (0, bandTop, namePanelWidth, pictureHeight - bandTop);
        g.setColour (juce::Colours::black);
        g.setFont (descriptionLabel.getFont().withHeight (40.0f));
        // Up to two lines, squeezed horizontally down to 70 % if needed.
        g.drawFittedText (fileName, nameTextBounds, juce::Justification::centredLeft, 2, 0.7f);
        return;
    }

    // No selection: no picture, and the editor's ground is left unpainted.
    if (imageData == nullptr)
        return;

    // The cache keeps the decoded picture, keyed by its data pointer, for later paints.
    const auto image = juce::ImageCache::getFromMemory (imageData, imageSize);
    // Rescaled on each paint to 700 × 408 and drawn at the top left.
    g.drawImageAt (image.rescaled (editorWidth, pictureHeight, juce::Graphics::mediumResamplingQuality), 0, 0, false);
}

void OstrafenAudioProcessorEditor::paintOverChildren (juce::Graphics& g)
{
    // Drawn after the children, so the drag outline stays visible over the controls.
    if (! dragHovering)
        return;
    g.setColour (juce::Colour (violet));
    g.drawRect (getLocalBounds().toFloat(), dragOutlineWidth);
}

void OstrafenAudioProcessorEditor::resized()
{
    const auto width = getWidth();
    // Centred: (700 - 541) / 2 = 79.5, truncated to 79, which lines up with the message strip at x
    // = 79.
    irChooser.setBounds (static_cast<int> (static_cast<float> (width - 541) * 0.5f), 246, 541, 39);

    // Pre-delay, Decay, Color, Reverse, Dry/Wet: Color stays in the middle.
    juce::Component* controls[] = { &preDelaySlider, &decaySlider, &colorSlider, &reverseButton, &dryWetSlider };
    juce::Label* captions[] = { &preDelayLabel, &decayLabel, &colorLabel, &reverseLabel, &dryWetLabel };
    // (700 - 5 × 140) / 2 = 0 at the fixed width.
    const int left = (width - 5 * columnWidth) / 2;
    for (int k = 0; k < 5; ++k)
    {
        const int columnX = left + k * columnWidth;
        controls[k]->setBounds (columnX + (columnWidth - knobWidth) / 2, knobTop, knobWidth, knobHeight);
        captions[k]->setBounds (columnX, captionTop, columnWidth, captionHeight);
    }
    // showFile and showVenue set showingFile before calling resized. A changed size makes the view
    // reshape at its new width.
    irView.setBounds (showingFile ? fileViewBounds : venueViewBounds);
}

void OstrafenAudioProcessorEditor::chooserChanged()
{
    const int id = irChooser.getSelectedId();
    if (id == loadFileItemId)
    {
        // The entry is an action, not a choice: the chooser goes back to what plays.
        refresh();
        openFileChooser();
        return;
    }
    if (id >= 1 && id <= IrCatalogue::numEntries)
    {
        // Also when IR Index already has this value: choosing a venue replaces the file.
        ostrafen.userIrFile.chooseVenue();
        // refresh below runs either way, so the view updates even when the parameter value does
        // not change.
        irIndexAttachment->setValueAsCompleteGesture (static_cast<float> (id));
        refresh();
        return;
    }
    // Id 0: nothing selected.
    showVenue (-1);  // no selection
}

void OstrafenAudioProcessorEditor::openFileChooser()
{
    const auto status = ostrafen.userIrFile.getStatus();
    // Opens in the folder of the last file when its path is absolute; otherwise an empty File
    // leaves the start folder to the chooser.
    const auto start =
        status.path.isNotEmpty() && juce::File::isAbsolutePath (status.path) ? juce::File (status.path).getParentDirectory() : juce::File();
    // Kept as a member so that the asynchronous dialog lives until its callback has run.
    fileChooser = std::make_unique<juce::FileChooser> ("Load IR file", start, OstrafenIrFile::filePatterns);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& chooser)
                              {
                                  const auto file = chooser.getResult();
                                  // A cancelled dialog returns an empty File, and nothing loads.
                                  if (file != juce::File())
                                      ostrafen.userIrFile.loadInBackground (file);
                              });
}

bool OstrafenAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Any file: the reader names what is wrong with one that is not an IR.
    return files.size() >= 1;
}

void OstrafenAudioProcessorEditor::fileDragEnter (const juce::StringArray&, int, int)
{
    // paintOverChildren reads this flag to draw or drop the outline.
    dragHovering = true;
    repaint();
}

void OstrafenAudioProcessorEditor::fileDragExit (const juce::StringArray&)
{
    dragHovering = false;
    repaint();
}

void OstrafenAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    dragHovering = false;
    repaint();
    // Only the first of several dropped files is loaded.
    ostrafen.userIrFile.loadInBackground (juce::File (files[0]));
}

void OstrafenAudioProcessorEditor::refresh()
{
    const auto status = ostrafen.userIrFile.getStatus();
    // Recorded first, so the timer does not call refresh again for the same change.
    seenFileGeneration = ostrafen.userIrFile.getGeneration();
    messageLabel.setText (status.message, juce::dontSendNotification);
    messageLabel.setVisible (status.message.isNotEmpty());

    // A loaded file takes precedence only while its status says it is playing; otherwise IR Index
    // decides.
    if (auto ir = ostrafen.userIrFile.getIr(); ir != nullptr && status.playing)
    {
        irChooser.setText (status.description.name, juce::dontSendNotification);
        // Shown again only for a different IR object. heldIr keeps those samples alive while the
        // view reads them.
        if (ir.get() != viewedFile)
        {
            heldIr = ir;
            showFile (*ir, status.description.name, status.path);
        }
        return;
    }

    // Rounded to the nearest id: 3.0 gives item 3, which is venue 2.
    const auto index = static_cast<int> (std::lround (irIndexValue));
    irChooser.setSelectedId (index, juce::dontSendNotification);
    // A venue is shown again only when leaving file mode or when the index changed.
    if (showingFile || index - 1 != viewedVenue)
        showVenue (index - 1);
}

void OstrafenAudioProcessorEditor::showFile (const UserIr& ir, const juce::String& name, const juce::String& path)
{
    showingFile = true;
    viewedFile = &ir;
    viewedVenue = -1;
    // Illegal characters are removed and the extension is dropped: "Hall.wav" gives "Hall", and a
    // name like ".wav" is left empty and falls back below.
    fileName = juce::File::createLegalFileName (name).upToLastOccurrenceOf (".", false, false);
    if (fileName.isEmpty())
        fileName = name;
    imageData = nullptr;
    imageSize = 0;

    // Example: 96000 samples at 48000 Hz gives 2.00 s.
    const double seconds = static_cast<double> (ir.length()) / ir.sampleRate;
    const auto folder = juce::File::isAbsolutePath (path) ? juce::File (path).getParentDirectory().getFullPathName() : juce::String();
    descriptionLabel.setText (name + "\n" + channelText (ir.numChannels) + " IR file, " + juce::String (ir.sampleRate / 1000.0, 1)
                                  + " kHz, " + juce::String (seconds, 2) + " s" + (folder.isNotEmpty() ? "\nin " + folder : juce::String()),
                              juce::dontSendNotification);
    // Slots past numChannels stay null; setSource clamps the count.
    const float* channels[UserIr::maxChannels] {};
    for (int c = 0; c < ir.numChannels; ++c)
        channels[c] = ir.channels[(size_t) c].data();
    irView.setSource (channels, ir.numChannels, ir.length(), ir.sampleRate);
    // resized moves the view to fileViewBounds and reshapes it. Since setSource left the shaping
    // stale, that reshape draws nothing, and timerCallback's setShaping then shapes the new
    // source.
    resized();
    timerCallback();
    repaint();
}

// A venue's picture and text: IR k, or nothing for k outside 0 ... 5 (no selection).
void OstrafenAudioProcessorEditor::showVenue (int irIndex)
{
    showingFile = false;
    viewedFile = nullptr;
    // The editor releases its hold on the file's samples, since the view now reads venue data.
    heldIr = nullptr;
    viewedVenue = irIndex;
    if (irIndex >= 0 && irIndex < OstrafenVenueDescriptions::numVenues)
    {
        imageData = pictures[static_cast<size_t> (irIndex)].data;
        imageSize = pictures[static_cast<size_t> (irIndex)].size;
        const auto& entry = reverb.irCatalogue[irIndex];
        const float* channels[] { entry.left, entry.right };
        // The catalogue's zero tail is left out, so the time scale covers only the IR itself.
        irView.setSource (channels, 2, entry.length - IrCatalogue::zeroTailLength, IrCatalogue::nativeSampleRate);
    }
    else
    {
        imageData = nullptr;
        imageSize = 0;
        // A null source gives the view zero channels, so it shows nothing.
        irView.setSource (nullptr, 0, 0, IrCatalogue::nativeSampleRate);
    }
    // The envelope panel appears only when a venue picture does.
    irView.setVisible (imageData != nullptr);

    descriptionLabel.setText (OstrafenVenueDescriptions::get (irIndex), juce::dontSendNotification);
    resized();
    timerCallback();
    repaint();
}

void OstrafenAudioProcessorEditor::timerCallback()
{
    // A changed generation means the file state has moved since the last refresh.
    if (ostrafen.userIrFile.getGeneration() != seenFileGeneration)
        refresh();

    // Raw values are read atomically each tick, and Reverse counts as on from 0.5 upward.
    const auto value = [this] (const char* id) { return valueTreeState.getRawParameterValue (id)->load(); };
    irView.setShaping (value (OstrafenParameters::decayId), value (OstrafenParameters::colorId),
                       value (OstrafenParameters::reverseId) >= 0.5f);
}
