#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>

// The standalone application's audio settings: device type, device, channels, rate and block
// size, and the switch that mutes the input against feedback. Unlike the framework's dialog it
// offers no MIDI choices (the plug-in takes no MIDI), and its device type is never blank.
//
// Threads: message thread only. The device manager and the mute value belong to the
// application's holder, which outlives the dialog.
class OstrafenAudioSettings : public juce::Component
{
public:
    OstrafenAudioSettings (juce::AudioDeviceManager& manager, const juce::Value& muteInput);

    // A manager that could open no device names no device type, so the selector would show a
    // blank one: this names the first type the manager offers, which opens nothing that was not
    // there before. Call before creating the component.
    static void nameDeviceType (juce::AudioDeviceManager& manager);

    // Opens the settings in a window of their own, not modal.
    static void show (juce::AudioDeviceManager& manager, const juce::Value& muteInput);

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void paint (juce::Graphics& g) override;

private:
    void fitSelector();

    juce::AudioDeviceSelectorComponent selector;
    juce::ToggleButton mute { "Mute the input (against feedback from speakers to microphone)" };
    bool laying = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrafenAudioSettings)
};
