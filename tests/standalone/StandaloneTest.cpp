// The standalone application as a user starts it: on the default audio device (here a JACK
// server with its dummy back end), or without any device, when it says so in red above the
// editor. Either way it shows the editor as the plug-in draws it and quits cleanly (saving its
// settings) when its window is closed, or when it is ended with SIGTERM or SIGINT.

#include "BinaryData.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

namespace
{
    const juce::Colour violet (0xff777fe2);
    const juce::Colour trackGrey (0xff494949);
    constexpr int editorWidth = 700;
    constexpr int editorHeight = 600;
    constexpr int pictureHeight = 246;
    // The IR file of the settings test: decaying noise.
    constexpr int irFileLength = 9600;
    constexpr float irFileDecay = 2000.0f;

    struct Session
    {
        juce::File home;
        juce::String log;
        int exitCode = -1;
        juce::Image window;
    };

    juce::File settingsFile (const juce::File& home)
    {
        return home.getChildFile (".config/Ostrafen.settings");
    }

    juce::PropertiesFile::Options settingsFormat()
    {
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return options;
    }

    // The plug-in state the application saves in its settings file when it quits, as if an
    // earlier run had saved it.
    void writePluginState (const juce::File& home, const juce::MemoryBlock& state)
    {
        settingsFile (home).getParentDirectory().createDirectory();
        juce::PropertiesFile settings (settingsFile (home), settingsFormat());
        settings.setValue ("filterState", state.toBase64Encoding());
        ASSERT_TRUE (settings.save());
    }

    juce::MemoryBlock savedPluginState (const juce::File& home)
    {
        juce::PropertiesFile settings (settingsFile (home), settingsFormat());
        juce::MemoryBlock state;
        state.fromBase64Encoding (settings.getValue ("filterState"));
        return state;
    }

    // Runs the application under xvfb-run through the capture helper. ALSA devices are made
    // unavailable whatever the machine has: ALSA gets an empty configuration (so no PCM and no
    // card can be named). JACK may only use the server named jackServer, and may not start one.
    // HOME is a fresh folder so no earlier settings are read (but pluginState, when given).
    // ending: how the helper ends the application once its window is captured ("close", "term"
    // or "int", see StandaloneCapture.cpp).
    Session runStandalone (const juce::String& jackServer, const char* ending = "close", const juce::MemoryBlock* pluginState = nullptr)
    {
        Session session;
        session.home = juce::File::createTempFile ("standalone-home");
        session.home.createDirectory();
        if (pluginState != nullptr)
            writePluginState (session.home, *pluginState);
        const auto alsaConfig = session.home.getChildFile ("empty-alsa.conf");
        alsaConfig.replaceWithText ("");
        const auto picture = session.home.getChildFile ("window.png");

        const juce::StringArray command { "xvfb-run",
                                          "-a",
                                          "-s",
                                          "-screen 0 1024x768x24",
                                          "env",
                                          "HOME=" + session.home.getFullPathName(),
                                          "ALSA_CONFIG_PATH=" + alsaConfig.getFullPathName(),
                                          "JACK_NO_START_SERVER=1",
                                          "JACK_DEFAULT_SERVER=" + jackServer,
                                          OSTRAFEN_STANDALONE_CAPTURE,
                                          OSTRAFEN_STANDALONE,
                                          picture.getFullPathName(),
                                          ending };
        juce::ChildProcess process;
        if (! process.start (command))
        {
            session.log = "cannot start xvfb-run";
            return session;
        }
        session.log = process.readAllProcessOutput();
        process.waitForProcessToFinish (180000);
        session.exitCode = (int) process.getExitCode();
        session.window = juce::ImageFileFormat::loadFrom (picture);
        return session;
    }

    // A JACK server of its own with the dummy back end (no sound card needed), for one test.
    // Ended with SIGTERM, so that it removes its shared-memory files.
    class DummyJackServer
    {
    public:
        DummyJackServer() : name ("ostrafen-test-" + juce::String (juce::Time::currentTimeMillis()))
        {
            std::vector<std::string> arguments { "jackd", "--no-realtime", "-n", name.toStdString(), "-d", "dummy", "-r", "48000", "-p",
                                                 "256" };
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back (argument.data());
            argv.push_back (nullptr);
            if (posix_spawnp (&pid, "jackd", nullptr, nullptr, argv.data(), environ) != 0)
                pid = 0;

            // jack_wait (from the same package) returns once the server answers.
            juce::ChildProcess wait;
            ready = pid != 0 && wait.start (juce::StringArray { "jack_wait", "-s", name, "-w", "-t", "20" })
                    && wait.waitForProcessToFinish (30000) && wait.getExitCode() == 0;
        }

        ~DummyJackServer()
        {
            if (pid != 0)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        const juce::String name;
        bool ready = false;

    private:
        pid_t pid = 0;
    };

    juce::Image venuePicture (int irIndex)
    {
        int size = 0;
        const auto name = juce::String::formatted ("IR_img_%02d_png", irIndex);
        const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    }

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
               && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
               && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    // The editor's IR view panel over the picture's top right corner.
    const juce::Rectangle<int> irViewPanel { 488, 12, 200, 84 };

    // Mismatching samples (every 7th pixel, the IR view's panel left out) of the venue picture
    // placed at row top of the shot.
    int pictureMismatches (const juce::Image& shot, const juce::Image& picture, int top)
    {
        int mismatches = 0;
        for (int y = 0; y < pictureHeight; y += 7)
            for (int x = 0; x < editorWidth; x += 7)
                if (! irViewPanel.contains (x, y) && ! isNear (shot.getPixelAt (x, top + y), picture.getPixelAt (x, y), 1))
                    ++mismatches;
        return mismatches;
    }

    // The pixel under a point on a knob's ring (radius 42.12 around the knob area's centre, at
    // editor row 505), at an angle in degrees clockwise from 12 o'clock.
    juce::Colour ringPixel (const juce::Image& shot, int top, int knobCentreX, float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        const auto x = static_cast<float> (knobCentreX) + 42.12f * std::sin (a);
        const auto y = static_cast<float> (top) + 505.0f - 42.12f * std::cos (a);
        return shot.getPixelAt (static_cast<int> (std::floor (x)), static_cast<int> (std::floor (y)));
    }
}

namespace
{
    // The window: the editor below a status bar of barColour's kind, with the default venue,
    // chooser, knobs and description as in the plug-in's own editor.
    void expectEditorBelowStatusBar (const juce::Image& shot, bool barIsRed)
    {
        ASSERT_TRUE (shot.isValid());
        ASSERT_EQ (shot.getWidth(), editorWidth);
        ASSERT_GT (shot.getHeight(), editorHeight);

        // The editor sits below the status bar: find it by its default venue's picture.
        const auto picture = venuePicture (0);
        int top = -1;
        for (int row = 0; row <= shot.getHeight() - editorHeight && top < 0; ++row)
            if (pictureMismatches (shot, picture, row) == 0)
                top = row;
        ASSERT_GT (top, 0) << "the editor's picture is not below a status bar";
        EXPECT_EQ (shot.getHeight(), top + editorHeight);

        // The status bar: red across its width when there is no sound, dark otherwise.
        for (int x : { 2, editorWidth / 3, editorWidth - 140 })
        {
            const auto bar = shot.getPixelAt (x, 2);
            const bool red = bar.getRed() > 150 && bar.getGreen() < 80 && bar.getBlue() < 80;
            const bool dark = bar.getBrightness() < 0.2f;
            EXPECT_TRUE (barIsRed ? red : dark) << "status bar at " << x << ": " << bar.toDisplayString (false);
        }

        for (auto [x, y] : { std::pair { 79, 246 }, std::pair { 619, 284 }, std::pair { 85, 252 } })
            EXPECT_TRUE (isNear (shot.getPixelAt (x, top + y), violet)) << "chooser at " << x << ", " << y;
        for (auto angle : { 230.0f, 270.0f, 0.0f, 90.0f })
            EXPECT_TRUE (isNear (ringPixel (shot, top, 210, angle), violet)) << "decay arc at " << angle;
        for (int centreX : { 350, 630 })
        {
            EXPECT_TRUE (isNear (ringPixel (shot, top, centreX, 0.0f), violet)) << "thumb of the knob at " << centreX;
            EXPECT_TRUE (isNear (ringPixel (shot, top, centreX, 180.0f), trackGrey)) << "track of the knob at " << centreX;
        }
        int lightPixels = 0;
        for (int y = 304; y < 404; ++y)
            for (int x = 217; x < 687; ++x)
                if (shot.getPixelAt (x, top + y).getBrightness() > 0.8f)
                    ++lightPixels;
        EXPECT_GT (lightPixels, 1000);
    }

    void expectStateSaved (const juce::File& home)
    {
        const auto settings = settingsFile (home);
        EXPECT_TRUE (settings.loadFileAsString().contains ("filterState")) << settings.getFullPathName();
    }
}

TEST (Standalone, startsWithoutAnAudioDeviceSaysSoShowsTheEditorAndQuitsCleanly)
{
    const auto session = runStandalone ("ostrafen-test-no-server");
    ASSERT_EQ (session.exitCode, 0) << session.log;
    EXPECT_TRUE (session.log.contains ("No audio device could be opened")) << session.log;
    // libjack's own lines (it prints several per attempt to reach a server) are replaced by one.
    EXPECT_FALSE (session.log.contains ("Cannot connect to server")) << session.log;
    EXPECT_FALSE (session.log.contains ("jack server is not running")) << session.log;
    EXPECT_EQ (session.log.indexOf ("ostrafen: JACK: no server answered"), session.log.lastIndexOf ("ostrafen: JACK: no server answered"))
        << session.log;
    EXPECT_TRUE (session.log.contains ("ostrafen: JACK: no server answered")) << session.log;
    expectEditorBelowStatusBar (session.window, true);
    expectStateSaved (session.home);
    session.home.deleteRecursively();
}

// Session managers end applications with SIGTERM, a terminal with SIGINT: the settings are
// saved then as when the window is closed. libjack's own complaints about the missing server
// stay out of the terminal; the application says it once.
TEST (Standalone, endedBySigtermOrSigintQuitsCleanlyAndSavesItsSettings)
{
    for (const char* ending : { "term", "int" })
    {
        const auto session = runStandalone ("ostrafen-test-no-server", ending);
        EXPECT_EQ (session.exitCode, 0) << ending << "\n" << session.log;
        expectStateSaved (session.home);
        session.home.deleteRecursively();
    }
}

TEST (Standalone, startsOnTheDefaultDeviceShowsTheEditorAndQuitsCleanly)
{
    DummyJackServer jack;
    ASSERT_TRUE (jack.ready) << "jackd with the dummy back end did not start";
    const auto session = runStandalone (jack.name);
    ASSERT_EQ (session.exitCode, 0) << session.log;
    EXPECT_TRUE (session.log.contains ("ostrafen: JACK: system, 48000 Hz, 256 samples")) << session.log;
    EXPECT_FALSE (session.log.contains ("No audio device")) << session.log;
    expectEditorBelowStatusBar (session.window, false);
    expectStateSaved (session.home);
    session.home.deleteRecursively();
}

// The IR file chosen in an earlier run comes back with the settings: the editor shows the file in
// place of the venue's picture, and the settings saved on quitting still name it.
TEST (Standalone, keepsTheChosenIrFileInItsSettings)
{
    const auto folder = juce::File::createTempFile ("standalone-ir");
    folder.createDirectory();
    const auto irFile = folder.getChildFile ("my room.wav");
    {
        juce::AudioBuffer<float> ir (2, irFileLength);
        juce::Random random (3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < irFileLength; ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-static_cast<float> (i) / irFileDecay));
        auto stream = irFile.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (ir, 0, irFileLength));
    }
    juce::MemoryBlock state;
    {
        OstrafenAudioProcessor processor;
        ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
        processor.getStateInformation (state);
    }

    const auto session = runStandalone ("ostrafen-test-no-server", "close", &state);
    ASSERT_EQ (session.exitCode, 0) << session.log;
    ASSERT_TRUE (session.window.isValid());
    const auto picture = venuePicture (0);
    for (int row = 0; row <= session.window.getHeight() - editorHeight; ++row)
        ASSERT_GT (pictureMismatches (session.window, picture, row), 0) << "the venue's picture shows at row " << row;

    const auto saved = savedPluginState (session.home);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    const auto* file = xml->getChildByName ("IrFile");
    ASSERT_NE (file, nullptr);
    EXPECT_EQ (file->getStringAttribute ("path"), irFile.getFullPathName());
    session.home.deleteRecursively();
    folder.deleteRecursively();
}
