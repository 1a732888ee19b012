#include "BinaryData.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>

// The editor of the built VST3 bundle, hosted the way a host does it and read back from a
// virtual X server: the plug-in draws through its own copy of the framework in its own window,
// so only the X server sees its pixels.
namespace
{
    const juce::Colour violet (0xff777fe2);
    const juce::Colour trackGrey (0xff494949);

    // The IR view's panel in the picture's top right corner.
    const juce::Rectangle<int> irViewPanel { 488, 12, 200, 84 };

    // Runs the snapshot tool for IR k (1 ... 6) under xvfb-run, with any further options; returns
    // the capture or an invalid image.
    juce::Image snapshotEditor (int irIndex, juce::String& log, const juce::StringArray& moreOptions = {})
    {
        const auto output = juce::File::createTempFile (".png");
        juce::ChildProcess process;
        juce::StringArray command {
            "xvfb-run", "-a", "-s", "-screen 0 1024x768x24", OSTRAFEN_SNAPSHOT_TOOL, "--ir", juce::String (irIndex)
        };
        command.addArray (moreOptions);
        command.add (output.getFullPathName());
        if (! process.start (command))
        {
            log = "cannot start xvfb-run";
            return {};
        }

        log = process.readAllProcessOutput();
        if (! process.waitForProcessToFinish (120000) || process.getExitCode() != 0)
            return {};

        auto image = juce::ImageFileFormat::loadFrom (output);
        output.deleteFile();
        return image;
    }

    // The picture resources are stored from 00: IR k shows IR_img_0(k-1).
    juce::Image venuePicture (int irIndex)
    {
        int size = 0;
        const auto name = juce::String::formatted ("IR_img_%02d_png", irIndex - 1);
        const auto* data = BinaryData::getNamedResource (name.toRawUTF8(), size);
        return juce::ImageFileFormat::loadFrom (data, static_cast<size_t> (size));
    }

    // The pixel under a point on a knob's ring (radius 42.12 around the knob area's centre),
    // at an angle in degrees clockwise from 12 o'clock.
    juce::Colour ringPixel (const juce::Image& image, int knobCentreX, float degrees)
    {
        const auto a = juce::degreesToRadians (degrees);
        const auto x = static_cast<float> (knobCentreX) + 42.12f * std::sin (a);
        const auto y = 505.0f - 42.12f * std::cos (a);
        return image.getPixelAt (static_cast<int> (std::floor (x)), static_cast<int> (std::floor (y)));
    }

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        return std::abs (actual.getRed() - expected.getRed()) <= tolerance
               && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
               && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance;
    }

    class HostedEditorSnapshot : public testing::TestWithParam<int>
    {};
}

TEST_P (HostedEditorSnapshot, showsTheChosenVenueTheChooserAndTheKnobs)
{
    const int k = GetParam();
    juce::String log;
    const auto shot = snapshotEditor (k, log);
    ASSERT_TRUE (shot.isValid()) << log;
    ASSERT_EQ (shot.getWidth(), 700);
    ASSERT_EQ (shot.getHeight(), 600);

    // The venue's picture above the chooser, pixel for pixel (sampled every 7th pixel), but for
    // the IR view's dark panel over its corner, which shows the violet envelope.
    const auto picture = venuePicture (k);
    ASSERT_TRUE (picture.isValid());
    int mismatches = 0;
    for (int y = 0; y < 246; y += 7)
        for (int x = 0; x < 700; x += 7)
            if (! irViewPanel.contains (x, y) && ! isNear (shot.getPixelAt (x, y), picture.getPixelAt (x, y), 1))
                ++mismatches;
    EXPECT_EQ (mismatches, 0);
    // The envelope beside its scales fills a small plot: counted at every pixel (a few hundred).
    int violetInPanel = 0;
    for (int y = irViewPanel.getY(); y < irViewPanel.getBottom(); ++y)
        for (int x = irViewPanel.getX(); x < irViewPanel.getRight(); ++x)
        {
            const auto pixel = shot.getPixelAt (x, y);
            violetInPanel += pixel.getBlue() > pixel.getRed() + 40 ? 1 : 0;
        }
    EXPECT_GT (violetInPanel, 150);
    EXPECT_LT (shot.getPixelAt (irViewPanel.getX() + 4, irViewPanel.getBottom() - 4).getBrightness(), 0.2f);

    // The violet name panel of the picture, clear of its lettering.
    for (auto [x, y] : { std::pair { 3, 302 }, std::pair { 207, 302 }, std::pair { 3, 405 }, std::pair { 207, 405 } })
        EXPECT_TRUE (isNear (shot.getPixelAt (x, y), violet)) << "panel at " << x << ", " << y;

    // The chooser: a violet box (square corners) with a dark chevron near its right end.
    for (auto [x, y] : { std::pair { 79, 246 }, std::pair { 619, 284 }, std::pair { 85, 252 } })
        EXPECT_TRUE (isNear (shot.getPixelAt (x, y), violet)) << "chooser at " << x << ", " << y;
    EXPECT_LT (shot.getPixelAt (600, 267).getBrightness(), 0.2f);

    // Decay at its default 1: the arc fills the whole travel, from 7 o'clock round to 5 o'clock.
    for (auto angle : { 230.0f, 270.0f, 0.0f, 90.0f })
        EXPECT_TRUE (isNear (ringPixel (shot, 210, angle), violet)) << "decay arc at " << angle;
    EXPECT_TRUE (isNear (ringPixel (shot, 210, 180.0f), trackGrey)) << "decay track at 6 o'clock";

    // Pre-delay at 0: the thumb at 7 o'clock, the grey track all round.
    for (auto angle : { 270.0f, 0.0f, 90.0f, 180.0f })
        EXPECT_TRUE (isNear (ringPixel (shot, 70, angle), trackGrey)) << "pre-delay track at " << angle;

    // Reverse off: a grey switch.
    EXPECT_TRUE (isNear (shot.getPixelAt (505, 505), trackGrey));

    // Color and Dry/Wet at their default 0: no arc, the thumb at 12 o'clock, the grey track all round.
    for (int centreX : { 350, 630 })
    {
        EXPECT_TRUE (isNear (ringPixel (shot, centreX, 0.0f), violet)) << "thumb of the knob at " << centreX;
        for (auto angle : { 30.0f, 90.0f, 180.0f, 270.0f, 330.0f })
            EXPECT_TRUE (isNear (ringPixel (shot, centreX, angle), trackGrey)) << "track of the knob at " << centreX << ", " << angle;
    }

    // The description: light text on the black band right of the panel.
    int lightPixels = 0;
    for (int y = 304; y < 404; ++y)
        for (int x = 217; x < 687; ++x)
            if (shot.getPixelAt (x, y).getBrightness() > 0.8f)
                ++lightPixels;
    EXPECT_GT (lightPixels, 1000);
}

// An IR file replaces the picture by its envelope and its name; a missing one leaves the venue's
// picture and says so above the chooser.
TEST (HostedEditorSnapshotWithFile, showsAFilesEnvelopeOrThatItIsMissing)
{
    const auto folder = juce::File::createTempFile ("snapshot-ir");
    folder.createDirectory();
    const auto file = folder.getChildFile ("Small Plate.wav");
    {
        juce::AudioBuffer<float> ir (2, 24000);
        juce::Random random (4);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < ir.getNumSamples(); ++i)
                ir.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 4000.0f));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), 48000.0, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
    }

    juce::String log;
    const auto shot = snapshotEditor (2, log, { "--ir-file", file.getFullPathName() });
    ASSERT_TRUE (shot.isValid()) << log;
    // A dark ground with the violet envelope near its top left, and the name panel.
    EXPECT_LT (shot.getPixelAt (690, 240).getBrightness(), 0.2f);
    int violetPixels = 0;
    for (int y = 40; y < 120; y += 4)
        for (int x = 40; x < 200; x += 4)
            violetPixels += isNear (shot.getPixelAt (x, y), violet, 80) ? 1 : 0;
    EXPECT_GT (violetPixels, 100);
    EXPECT_TRUE (isNear (shot.getPixelAt (3, 302), violet));

    file.deleteFile();
    const auto missing = snapshotEditor (2, log, { "--ir-file", file.getFullPathName() });
    ASSERT_TRUE (missing.isValid()) << log;
    int mismatches = 0;
    const auto picture = venuePicture (2);
    for (int y = 100; y < 200; y += 7)
        for (int x = 0; x < 480; x += 7)
            mismatches += isNear (missing.getPixelAt (x, y), picture.getPixelAt (x, y), 1) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
    // The message's dark strip above the chooser, with light text in it.
    int light = 0;
    for (int y = 208; y < 238; ++y)
        for (int x = 200; x < 500; ++x)
            light += missing.getPixelAt (x, y).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (light, 100);
    EXPECT_LT (missing.getPixelAt (90, 222).getBrightness(), 0.2f);
    folder.deleteRecursively();
}

// Every tool counts the impulse responses 1 ... 6; the numbers outside are refused before any
// window opens.
TEST (SnapshotTool, refusesImpulseResponseNumbersOutsideOneToSix)
{
    for (const char* number : { "0", "7", "-1", "1.5", "" })
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray { OSTRAFEN_SNAPSHOT_TOOL, "--ir", number, "out.png" },
                                    juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (process.getExitCode(), 2u) << number;
        EXPECT_TRUE (output.contains ("bad value for --ir")) << output;
        EXPECT_TRUE (output.contains ("1 ... 6")) << output;
    }
}

// Without a display the tool says so in one line and ends (status 1) instead of crashing; its
// usage and its refusals need none. Run without a virtual X server.
TEST (SnapshotTool, withoutADisplaySaysSoInOneLineAndHelpAndRefusalsNeedNone)
{
    struct Case
    {
        const char* environment;  // for env: unset DISPLAY, or name one that no server answers
        juce::StringArray arguments;
        juce::uint32 exitCode;
        const char* says;
    };
    const auto output = juce::File::createTempFile (".png");
    const Case cases[] {
        { "-u DISPLAY", { output.getFullPathName() }, 1, "ostrafen-snapshot: no X display: DISPLAY is not set" },
        { "DISPLAY=:4095", { output.getFullPathName() }, 1, "ostrafen-snapshot: cannot open the X display :4095" },
        { "-u DISPLAY", { "--help" }, 0, "usage: ostrafen-snapshot" },
        { "-u DISPLAY", { "--bogus", output.getFullPathName() }, 2, "ostrafen-snapshot: unknown option --bogus" },
    };
    for (const auto& test : cases)
    {
        auto command = juce::StringArray::fromTokens (juce::String ("env ") + test.environment, false);
        command.add (OSTRAFEN_SNAPSHOT_TOOL);
        command.addArray (test.arguments);
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto printed = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
        EXPECT_EQ (process.getExitCode(), test.exitCode) << command.joinIntoString (" ") << ": " << printed;
        EXPECT_TRUE (printed.startsWith (test.says)) << command.joinIntoString (" ") << ": " << printed;
        if (test.exitCode != 0)
        {
            EXPECT_EQ (juce::StringArray::fromLines (printed.trimEnd()).size(), 1) << printed;
        }
        EXPECT_FALSE (output.exists()) << command.joinIntoString (" ");
    }
}

INSTANTIATE_TEST_SUITE_P (Snapshot, HostedEditorSnapshot, testing::Range (1, 7),
                          [] (const testing::TestParamInfo<int>& caseInfo) { return "ir" + std::to_string (caseInfo.param); });
