// ostrafen-snapshot [--bundle PATH] [--ir K] [--ir-file PATH] [--decay D] [--reverse] OUT.png
//
// Loads the Ostrafen VST3 bundle the way a host does, optionally sets its IR Index parameter to
// IR K (1 ... 6, as every tool counts them), restores a state naming an IR file, sets Decay
// (0 ... 1) or turns Reverse on, opens the plug-in's editor in a top-level window and writes what the X server
// shows of that window to OUT.png once the picture has stopped changing.

#include "OstrafenHost.h"
#include "ToolOptions.h"
#include "XCapture.h"
#include "plugin/OstrafenIrFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <iostream>
#include <optional>

namespace
{
    constexpr long numIrs = 6;

    struct Options
    {
        juce::File bundle = OstrafenHost::defaultBundle();
        int irIndex = 0;  // 1 ... numIrs; 0: leave the parameter as the plug-in starts
        juce::File irFile;
        float decay = -1.0f;  // 0 ... 1; negative: leave it
        bool reverse = false;
        juce::File output;
    };

    const ToolOptions::OptionTable optionTable {
        "ostrafen-snapshot",
        "usage: ostrafen-snapshot [--bundle PATH] [--ir K] [--ir-file PATH] [--decay D] [--reverse] OUT.png\n"
        "  --bundle PATH    the Ostrafen.vst3 bundle (default: the one this build makes, then ~/.vst3)\n"
        "  --ir K           impulse response 1 ... 6 (default: as the plug-in starts)\n"
        "  --ir-file PATH   restore a state that names this IR file (the editor shows it, or that it is missing)\n"
        "  --decay D        0 ... 1\n"
        "  --reverse        turn Reverse on\n"
        "Opens the plug-in's editor and writes what the X server shows of it to OUT.png. Needs an X\n"
        "display (for example under xvfb-run -a).\n",
        { "--bundle", "--ir", "--ir-file", "--decay" },
        { "--reverse" },
        1
    };

    // Reads the command line into options; an exit status when the program is to end at once
    // (--help, or a bad command line, said in one line).
    std::optional<int> parseOptions (int argc, char** argv, Options& options)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        const auto& line = *parsed.line;
        const auto cwd = juce::File::getCurrentWorkingDirectory();
        if (const auto path = line.value ("--bundle"))
            options.bundle = cwd.getChildFile (juce::String (*path));
        if (const auto path = line.value ("--ir-file"))
            options.irFile = cwd.getChildFile (juce::String (*path));
        if (const auto text = line.value ("--ir"))
        {
            const auto index = ToolOptions::wholeNumber (*text, 1, numIrs);
            if (! index)
                return ToolOptions::badValue (optionTable, "--ir", *text, "a whole number 1 ... " + std::to_string (numIrs));
            options.irIndex = static_cast<int> (*index);
        }
        if (const auto text = line.value ("--decay"))
        {
            const auto decay = ToolOptions::decimal (*text, 0.0, 1.0);
            if (! decay)
                return ToolOptions::badValue (optionTable, "--decay", *text, "a number 0 ... 1");
            options.decay = static_cast<float> (*decay);
        }
        options.reverse = line.has ("--reverse");
        if (line.positionals.empty())
            return ToolOptions::refuse (optionTable, "no output file given (see --help)");
        options.output = cwd.getChildFile (juce::String (line.positionals.front()));
        return std::nullopt;
    }

    // Drives the session from the message loop: load, configure, open, wait for a stable
    // picture, capture, quit.
    class SnapshotSession : private juce::Timer
    {
    public:
        explicit SnapshotSession (Options opts) : options (std::move (opts))
        {
            juce::MessageManager::callAsync ([this] { start(); });
        }

        ~SnapshotSession() override
        {
            stopTimer();
            if (editor != nullptr)
                editor->removeFromDesktop();
            editor.reset();
            plugin.reset();
        }

        int exitCode = 1;

    private:
        void start()
        {
            if (! load())
                return finish();

            editor.reset (plugin->createEditorIfNeeded());
            if (editor == nullptr)
            {
                std::cerr << "the plug-in has no editor\n";
                return finish();
            }

            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
            editor->setVisible (true);
            openedAt = juce::Time::getMillisecondCounter();
            startTimer (250);
        }

        bool load()
        {
            juce::String error;
            plugin = OstrafenHost::loadPlugin (options.bundle, 48000.0, 512, error);
            if (plugin == nullptr)
            {
                std::cerr << "cannot load " << options.bundle.getFullPathName() << ": " << error << "\n";
                return false;
            }

            if (options.irIndex != 0
                && ! OstrafenHost::setParameter (*plugin, "irIndexState", 1.0f, (float) numIrs, (float) options.irIndex))
            {
                std::cerr << "the plug-in has no IR Index parameter\n";
                return false;
            }
            if ((options.decay >= 0.0f && ! OstrafenHost::setParameter (*plugin, "decayState", 0.0f, 1.0f, options.decay))
                || (options.reverse && ! OstrafenHost::setParameter (*plugin, "reverseState", 0.0f, 1.0f, 1.0f)))
            {
                std::cerr << "the plug-in lacks the Decay or Reverse parameter\n";
                return false;
            }
            if (options.irFile != juce::File())
            {
                // A missing file is restored as a host would: the editor then says so.
                OstrafenIrFile::Description description;
                if (! OstrafenIrFile::describe (options.irFile, description))
                    description.name = options.irFile.getFileName();
                if (! OstrafenHost::setIrFile (*plugin, options.irFile.getFullPathName(), description.name, description.lengthInSamples))
                {
                    std::cerr << "the plug-in's state takes no IR file\n";
                    return false;
                }
            }
            return true;
        }

        void timerCallback() override
        {
            const auto elapsed = juce::Time::getMillisecondCounter() - openedAt;
            if (elapsed < 1000)
                return;

            auto* peer = editor->getPeer();
            const auto capture = peer != nullptr ? XCapture::captureWindow (reinterpret_cast<unsigned long> (peer->getNativeHandle()),
                                                                            editor->getWidth(), editor->getHeight())
                                                 : juce::Image();

            // Wait until two captures agree, so the embedded editor has finished painting.
            const bool stable = capture.isValid() && previous.isValid() && sameImage (capture, previous);
            previous = capture;
            if (! stable && elapsed < 15000)
                return;

            stopTimer();
            if (! capture.isValid())
                std::cerr << "cannot capture the editor's window\n";
            else if (save (capture))
                exitCode = 0;
            finish();
        }

        static bool sameImage (const juce::Image& a, const juce::Image& b)
        {
            if (a.getBounds() != b.getBounds())
                return false;
            for (int y = 0; y < a.getHeight(); ++y)
                for (int x = 0; x < a.getWidth(); ++x)
                    if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                        return false;
            return true;
        }

        bool save (const juce::Image& image)
        {
            options.output.deleteFile();
            juce::FileOutputStream out (options.output);
            if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            {
                std::cerr << "cannot write " << options.output.getFullPathName() << "\n";
                return false;
            }
            std::cout << options.output.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
            return true;
        }

        void finish() { juce::MessageManager::getInstance()->stopDispatchLoop(); }

        Options options;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::Image previous;
        juce::uint32 openedAt = 0;
    };
}

int main (int argc, char** argv)
{
    Options options;
    if (const auto exitStatus = parseOptions (argc, argv, options))
        return *exitStatus;
    XCapture::prepareXlib();
    // Without a display the framework would crash on opening the window: one line instead.
    if (const auto problem = XCapture::displayProblem(); problem.isNotEmpty())
    {
        std::cerr << "ostrafen-snapshot: " << problem << std::endl;
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    int exitCode = 1;
    {
        SnapshotSession session (options);
        juce::MessageManager::getInstance()->runDispatchLoop();
        exitCode = session.exitCode;
    }
    return exitCode;
}
