// The standalone application (target Ostrafen_Standalone, installed as ostrafen): the plug-in
// played through the default audio device (ALSA, or JACK when a server runs), with its editor.
// The framework's holder opens the device, feeds the processor and keeps the settings and the
// plug-in's state in ~/.config/Ostrafen.settings; our window adds the device status line.
// Whichever way it ends (its window closed, SIGTERM, SIGINT) it saves them in shutdown().
//
// Built with JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP, so the framework's standalone client takes
// its application object from juce_CreateApplication below. Message thread only.
//
// `ostrafen --help` and `--version` print a line or two and end (status 0) before any window or
// device is opened, so they work anywhere. Without an X display the framework would crash when
// the window opens, so the application first connects to the display itself and, when it cannot,
// says so in one line and ends with status 1.

#include "plugin/standalone/OstrafenJackMessages.h"
#include "plugin/standalone/OstrafenQuitSignals.h"
#include "plugin/standalone/OstrafenStandaloneWindow.h"

#include <cstdlib>
#include <iostream>

namespace
{
    constexpr int exitNoDisplay = 1;

    const char* const usage = "usage: ostrafen [--help] [--version]\n"
                              "The Ostrafen convolution reverb in a window of its own, playing through the default audio\n"
                              "device (ALSA, or JACK when a server runs); settings in ~/.config/Ostrafen.settings. Needs an\n"
                              "X display.\n";

    // Empty when the X display opens; otherwise why not, in one line. Asked through libxcb, a
    // connection of its own that leaves no state behind in the Xlib the framework then sets up
    // (its threading must come first there), loaded at run time as the framework loads libX11.
    juce::String displayProblem()
    {
        const char* name = std::getenv ("DISPLAY");
        if (name == nullptr || *name == '\0')
            return "no X display: DISPLAY is not set (run it in a desktop session)";
        juce::DynamicLibrary xcb;
        if (! xcb.open ("libxcb.so.1"))
            return "cannot load libxcb.so.1, which the window needs";
        using Connect = void* (*) (const char*, int*);
        using HasError = int (*) (void*);
        using Disconnect = void (*) (void*);
        const auto connect = reinterpret_cast<Connect> (xcb.getFunction ("xcb_connect"));
        const auto hasError = reinterpret_cast<HasError> (xcb.getFunction ("xcb_connection_has_error"));
        const auto disconnect = reinterpret_cast<Disconnect> (xcb.getFunction ("xcb_disconnect"));
        if (connect == nullptr || hasError == nullptr || disconnect == nullptr)
            return "libxcb.so.1 lacks xcb_connect";
        void* connection = connect (name, nullptr);  // never null; a failed one reports an error
        const bool opened = hasError (connection) == 0;
        disconnect (connection);
        return opened ? juce::String() : "cannot open the X display " + juce::String (name);
    }

    class OstrafenStandaloneApp : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override { return true; }

        void initialise (const juce::String&) override
        {
            const auto arguments = getCommandLineParameterArray();
            if (arguments.contains ("--help") || arguments.contains ("-h"))
                return endAtOnce (usage, 0);
            if (arguments.contains ("--version"))
                return endAtOnce (getApplicationName() + " " + getApplicationVersion() + "\n", 0);
            if (const auto problem = displayProblem(); problem.isNotEmpty())
                return endAtOnce ("ostrafen: " + problem + "\n", exitNoDisplay);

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
        // Before anything is opened: the text (on standard output for status 0, else on standard
        // error), then the dispatch loop ends at once and shutdown has nothing to save.
        void endAtOnce (const juce::String& text, int status)
        {
            (status == 0 ? std::cout : std::cerr) << text << std::flush;
            setApplicationReturnValue (status);
            quit();
        }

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
