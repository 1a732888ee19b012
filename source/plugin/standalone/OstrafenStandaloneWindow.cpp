/*
 * Builds the standalone application's window: a fixed-size DocumentWindow that owns a Content
 * component, which is a status bar drawn above the processor's editor. Content listens to the
 * holder's device manager and to a Value that refers to the holder's mute-input value. Either kind
 * of change calls update, which takes the text and the problem flag from describeAudio and
 * repaints the bar red or dark. The Audio Settings button opens OstrafenAudioSettings on that same
 * device manager and mute value. Closing the window saves the plug-in state and then quits.
 */
#include "plugin/standalone/OstrafenStandaloneWindow.h"

#include "plugin/standalone/OstrafenAudioSettings.h"

namespace
{
    constexpr int statusBarHeight = 32;
    constexpr int buttonWidth = 130;
    constexpr int margin = 6;
    const juce::Colour statusBackground (0xff202020);
    const juce::Colour problemBackground (0xffb3261e);  // red: no sound until the user acts
    const juce::Colour statusText (0xffe8e8e8);
}

// Status bar above the editor; follows the device manager and the input mute switch.
class OstrafenStandaloneWindow::Content : public juce::Component, private juce::ChangeListener, private juce::Value::Listener
{
public:
    // The listeners are registered and update runs before setSize, so the first paint already
    // shows the current device.
    explicit Content (juce::StandalonePluginHolder& h) : holder (h)
    {
        addAndMakeVisible (status);
        status.setColour (juce::Label::textColourId, statusText);
        status.setMinimumHorizontalScale (0.7f);

        addAndMakeVisible (settingsButton);
        settingsButton.onClick = [this] { OstrafenAudioSettings::show (holder.deviceManager, holder.getMuteInputValue()); };

        if (auto* processor = holder.processor.get())
        {
            editor.reset (processor->createEditorIfNeeded());
            if (editor != nullptr)
                addAndMakeVisible (*editor);
        }

        holder.deviceManager.addChangeListener (this);
        // referTo shares the holder's underlying value, so a change made in the settings dialog
        // reaches valueChanged here.
        mutedInput.referTo (holder.getMuteInputValue());
        mutedInput.addListener (this);
        update();

        // With no editor, the window is 600 px wide and only as tall as the status bar.
        const int editorWidth = editor != nullptr ? editor->getWidth() : 600;
        const int editorHeight = editor != nullptr ? editor->getHeight() : 0;
        setSize (editorWidth, statusBarHeight + editorHeight);
    }

    ~Content() override
    {
        // The listeners are removed first, so no callback can reach a component whose members are
        // being destroyed.
        mutedInput.removeListener (this);
        holder.deviceManager.removeChangeListener (this);
        // The editor goes before the processor that made it.
        editor.reset();
    }

    void paint (juce::Graphics& g) override
    {
        g.setColour (problem ? problemBackground : statusBackground);
        g.fillRect (getLocalBounds().removeFromTop (statusBarHeight));
    }

    void resized() override
    {
        auto bar = getLocalBounds().removeFromTop (statusBarHeight);
        // The button takes 130 px from the right, shrunk by 3 px on every side. The label gets the
        // rest, inset 6 px left and right.
        settingsButton.setBounds (bar.removeFromRight (buttonWidth).reduced (margin / 2));
        status.setBounds (bar.reduced (margin, 0));
        if (editor != nullptr)
            editor->setTopLeftPosition (0, statusBarHeight);
    }

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void valueChanged (juce::Value&) override { update(); }

    void update()
    {
        // describeAudio sets problem through its reference parameter, and paint reads that flag to
        // choose the colour.
        status.setText (describeAudio (holder, problem), juce::dontSendNotification);
        repaint();
    }

    juce::StandalonePluginHolder& holder;
    juce::Label status;
    juce::TextButton settingsButton { "Audio Settings..." };
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value mutedInput;
    bool problem = false;
};

OstrafenStandaloneWindow::OstrafenStandaloneWindow (juce::StandalonePluginHolder& holder)
    : juce::DocumentWindow ("Ostrafen", statusBackground, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      pluginHolder (holder)
{
    setUsingNativeTitleBar (true);
    // Passing true makes the window take the content's size, which centreWithSize then keeps while
    // centring.
    setContentOwned (new Content (holder), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

OstrafenStandaloneWindow::~OstrafenStandaloneWindow()
{
    // Deletes the owned Content, and with it the editor, while the holder is still alive.
    clearContentComponent();
}

void OstrafenStandaloneWindow::closeButtonPressed()
{
    // Saved before quit is requested, so the state is written while the processor still exists.
    pluginHolder.savePluginState();
    juce::JUCEApplicationBase::quit();
}

// Sets isProblem only when no device is open; a muted input just appends text. Example: "ALSA:
// hw:0, 44100 Hz, 256 samples", with the sample rate rounded to a whole number.
juce::String OstrafenStandaloneWindow::describeAudio (juce::StandalonePluginHolder& holder, bool& isProblem)
{
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    isProblem = device == nullptr;
    if (device == nullptr)
        return "No audio device could be opened, so there is no sound. Connect one or start JACK, then choose it under Audio Settings.";

    auto text = device->getTypeName() + ": " + device->getName() + ", " + juce::String (juce::roundToInt (device->getCurrentSampleRate()))
                + " Hz, " + juce::String (device->getCurrentBufferSizeSamples()) + " samples";
    if (static_cast<bool> (holder.getMuteInputValue().getValue()))
        text << ". Input muted against feedback: unmute it under Audio Settings.";
    return text;
}
