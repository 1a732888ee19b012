/*
 * Shows the mute switch in a strip on top with the framework's device selector below, and keeps
 * the component's height at the strip plus the selector's. The selector changes its own height
 * when another device is chosen; childBoundsChanged then refits the component. The laying flag
 * keeps the selector bounds that resized() itself sets from triggering a refit.
 */
#include "plugin/standalone/OstrafenAudioSettings.h"

namespace
{
    constexpr int width = 500;
    constexpr int largestHeight = 550;
    constexpr int muteRowHeight = 32;
    constexpr int muteIndent = 12;
    constexpr int maxChannels = 2;  // the plug-in's main layout is stereo at most
}

OstrafenAudioSettings::OstrafenAudioSettings (juce::AudioDeviceManager& manager, const juce::Value& muteInput)
    : selector (manager, 0, maxChannels, 0, maxChannels, false, false, true, false)
{
    addAndMakeVisible (selector);
    addAndMakeVisible (mute);
    mute.setClickingTogglesState (true);
    // Shares the holder's value: a click writes through to it, and a change there shows here.
    mute.getToggleStateValue().referTo (muteInput);
    // Starts at the largest height, then shrinks to the selector's actual one.
    setSize (width, largestHeight);
    fitSelector();
}

void OstrafenAudioSettings::nameDeviceType (juce::AudioDeviceManager& manager)
{
    const auto& types = manager.getAvailableDeviceTypes();
    if (manager.getCurrentAudioDeviceType().isEmpty() && ! types.isEmpty())
        manager.setCurrentAudioDeviceType (types.getFirst()->getTypeName(), false);
}

void OstrafenAudioSettings::show (juce::AudioDeviceManager& manager, const juce::Value& muteInput)
{
    nameDeviceType (manager);
    juce::DialogWindow::LaunchOptions options;
    // The window owns the content and deletes it when closed.
    options.content.setOwned (new OstrafenAudioSettings (manager, muteInput));
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = options.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.launchAsync();
}

void OstrafenAudioSettings::resized()
{
    // Held only while laying out, so childBoundsChanged ignores the bounds set below.
    const juce::ScopedValueSetter<bool> guard (laying, true);
    auto area = getLocalBounds();
    mute.setBounds (area.removeFromTop (muteRowHeight).reduced (muteIndent, 0));
    selector.setBounds (area);
}

// The selector sets its own height to what the chosen device's panel needs.
void OstrafenAudioSettings::childBoundsChanged (juce::Component* child)
{
    if (! laying && child == &selector)
        fitSelector();
}

void OstrafenAudioSettings::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void OstrafenAudioSettings::fitSelector()
{
    // A 400-pixel selector gives 432.
    setSize (getWidth(), muteRowHeight + selector.getHeight());
}
