#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

// The standalone application's window: a status bar that says which audio device plays (or, in
// red, that none could be opened and where to choose one), with a button for the audio
// settings, above the plug-in's own editor.
//
// Threads: message thread only. The window owns the status bar and the editor; the holder
// (processor, device manager, saved settings) is owned by the application and outlives it.
class OstrafenStandaloneWindow : public juce::DocumentWindow
{
public:
    explicit OstrafenStandaloneWindow (juce::StandalonePluginHolder& holder);
    ~OstrafenStandaloneWindow() override;

    // Saves the plug-in's state and asks the application to quit.
    void closeButtonPressed() override;

    // The line the status bar shows for the holder's current device (also printed at start).
    static juce::String describeAudio (juce::StandalonePluginHolder& holder, bool& isProblem);

private:
    class Content;
    juce::StandalonePluginHolder& pluginHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrafenStandaloneWindow)
};
