// The standalone application (target Ostrafen_Standalone, installed as ostrafen): the plug-in
// played through the default audio device (ALSA, or JACK when a server runs), with its editor.
// The framework's holder opens the device, feeds the processor and keeps the settings and the
// plug-in's state in ~/.config/Ostrafen.settings; our window adds the device status line.
// Whichever way it ends (its window closed, SIGTERM, SIGINT) it saves them in shutdown().
//
// Built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP, so the framework's standalone client takes
// its application object from juce_CreateApplication below. Message thread only.

#include "plugin/standalone/OstrafenJackMessages.h"
#include "plugin/standalone/OstrafenQuitSignals.h"
#include "plugin/standalone/OstrafenStandaloneWindow.h"

#include <iostream>

namespace
{
    class OstrafenStandaloneApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override
        {
            juce::PropertiesFile::Options options;
            options.applicationName = getApplicationName();
            options.filenameSuffix = ".settings";
            options.folderName = "~/.config";
            properties.setStorageParameters (options);
            OstrafenQuitSignals::install();
            OstrafenJackMessages::quiet();

            // Stereo in and out, the plug-in's main layout; MIDI devices are not opened.
            juce::Array<juce::StandalonePluginHolder::PluginInOuts> channels;
            channels.add ({ 2, 2 });
            holder = std::make_unique<juce::StandalonePluginHolder> (properties.getUserSettings(), false, juce::String(), nullptr, channels,
                                                                     false);

            bool problem = false;
            const auto audio = OstrafenStandaloneWindow::describeAudio (*holder, problem);
            (problem ? std::cerr : std::cout) << "ostrafen: " << audio << std::endl;
            if (const juce::String jack = OstrafenJackMessages::describeMissingServer(); jack.isNotEmpty())
                std::cout << "ostrafen: " << jack << std::endl;

            window = std::make_unique<OstrafenStandaloneWindow> (*holder);
            window->setVisible (true);
        }

        void shutdown() override
        {
            window.reset();
            if (holder != nullptr)
                holder->savePluginState();
            holder.reset();
            properties.saveIfNeeded();
            OstrafenQuitSignals::remove();
        }

        void systemRequestedQuit() override { quit(); }
        void anotherInstanceStarted (const juce::String&) override {}

    private:
        juce::ApplicationProperties properties;
        std::unique_ptr<juce::StandalonePluginHolder> holder;
        std::unique_ptr<OstrafenStandaloneWindow> window;
    };
}

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new OstrafenStandaloneApp();
}
