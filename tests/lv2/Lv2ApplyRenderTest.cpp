// The LV2 bundle hosted by Debian's lv2apply renders what the VST3 bundle renders through
// ostrafen-render --offline, for the same input and settings.
//
// lv2apply runs the plug-in one frame per block, in one process, as fast as it can. It is told
// that it renders offline through the plug-in's free-wheeling control (-c freeWheeling 1), which
// the framework's client passes on as non-realtime processing: the reverb then waits for its
// background work, so the result does not depend on timing. The adapter preloaded into lv2apply
// supplies what it lacks (see Lv2ApplyAdapter.cpp) and sends the settings as parameter changes
// with the first block.

#include "host/RenderToolRun.h"
#include "host/WavFiles.h"

#include "plugin/OstrafenParameters.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    // Both hosts prepare the plug-in with its defaults and then set the chosen values; the
    // reverb's move from one to the other is handed over at block boundaries, so it depends on
    // the block length. The impulses come once it has settled (as in the host render tests),
    // followed by a second of the reverberation.
    constexpr int impulseAt = 8 * 16384 + 100;
    constexpr int inputLength = impulseAt + 48000;
    constexpr float tolerance = 1.0e-5f;  // of the reference's peak

    struct Settings
    {
        const char* name;
        int irIndex;
        float decay, color, dryWet;
    };

    struct ApplyCase
    {
        Settings settings;
        int renderBlock;  // the reference render's block length
    };

    // lv2apply processes one frame per block.
    constexpr int lv2applyBlock = 1;
    constexpr int renderDefaultBlock = 512;

    const Settings defaults { "defaults", 1, 1.0f, 0.0f, 0.0f };
    const Settings chosen { "venue3Shaped", 3, 0.6f, -0.4f, 0.3f };

    juce::File writeInput (const juce::File& dir)
    {
        // Impulses at different places in the two channels, so a swap or a lost channel shows.
        juce::AudioBuffer<float> buffer (2, inputLength);
        buffer.clear();
        buffer.setSample (0, impulseAt, 1.0f);
        buffer.setSample (1, impulseAt + 100, 0.5f);
        const auto file = dir.getChildFile ("input.wav");
        EXPECT_TRUE (WavFiles::write (file, buffer, sampleRate));
        return file;
    }

    RenderToolRun runLv2apply (const Settings& s, const juce::File& input, const juce::File& output)
    {
        const auto set = [] (const char* id, double value)
        { return juce::String (OSTRAFEN_LV2_URI) + ":" + id + "=" + juce::String (value); };
        const auto parameters =
            juce::StringArray { set (OstrafenParameters::decayId, s.decay), set (OstrafenParameters::colorId, s.color),
                                set (OstrafenParameters::dryWetId, s.dryWet), set (OstrafenParameters::irIndexId, s.irIndex) }
                .joinIntoString (" ");
        const juce::StringArray command { "env", "LD_PRELOAD=" OSTRAFEN_LV2APPLY_PRELOAD,
                                          // lv2apply itself is not ours to keep leak-free; the
                                          // in-process lilv tests look after the plug-in's leaks.
                                          "ASAN_OPTIONS=detect_leaks=0",
                                          "LV2_PATH=" + juce::File (OSTRAFEN_LV2_BUNDLE_PATH).getParentDirectory().getFullPathName(),
                                          "OSTRAFEN_LV2_SET=" + parameters, OSTRAFEN_LV2APPLY, "-c", "freeWheeling", "1", "-i",
                                          input.getFullPathName(), "-o", output.getFullPathName(), OSTRAFEN_LV2_URI };
        juce::ChildProcess process;
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return { -1, "could not start lv2apply" };
        RenderToolRun run;
        run.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (600000);
        run.exitCode = (int) process.getExitCode();
        return run;
    }

    void PrintTo (const ApplyCase& c, std::ostream* os)
    {
        *os << c.settings.name << " (IR " << c.settings.irIndex << ", decay " << c.settings.decay << ", color " << c.settings.color
            << ", dry/wet " << c.settings.dryWet << "), render block " << c.renderBlock;
    }

    class Lv2Apply : public testing::TestWithParam<ApplyCase>
    {};
}

TEST_P (Lv2Apply, rendersAsTheVst3BundleDoesOffline)
{
    const auto& [s, renderBlock] = GetParam();
    const auto dir = juce::File::createTempFile ("lv2apply");
    dir.createDirectory();
    const auto input = writeInput (dir);

    const auto lv2Output = dir.getChildFile ("lv2.wav");
    const auto lv2Run = runLv2apply (s, input, lv2Output);
    ASSERT_EQ (lv2Run.exitCode, 0) << lv2Run.output;

    const auto vst3Output = dir.getChildFile ("vst3.wav");
    const auto vst3Run = runRenderTool ({ "--offline", "--block", juce::String (renderBlock), "--ir", juce::String (s.irIndex), "--decay",
                                          juce::String (s.decay), "--color", juce::String (s.color), "--dry-wet", juce::String (s.dryWet),
                                          input.getFullPathName(), vst3Output.getFullPathName() });
    ASSERT_EQ (vst3Run.exitCode, 0) << vst3Run.output;

    const auto lv2 = WavFiles::read (lv2Output);
    const auto vst3 = WavFiles::read (vst3Output);
    ASSERT_EQ (lv2.getNumChannels(), 2);
    ASSERT_EQ (vst3.getNumChannels(), 2);
    // lv2apply writes as many frames as it reads; the render adds the tail.
    ASSERT_EQ (lv2.getNumSamples(), inputLength);
    ASSERT_GE (vst3.getNumSamples(), inputLength);

    const float peak = std::max (vst3.getMagnitude (0, 0, inputLength), vst3.getMagnitude (1, 0, inputLength));
    ASSERT_GT (peak, 0.0f);
    for (int c = 0; c < 2; ++c)
    {
        float worst = 0.0f;
        int worstAt = 0;
        for (int i = 0; i < inputLength; ++i)
        {
            const float difference = std::abs (lv2.getSample (c, i) - vst3.getSample (c, i));
            if (difference > worst)
            {
                worst = difference;
                worstAt = i;
            }
        }
        EXPECT_LE (worst, tolerance * peak) << "channel " << c << ", frame " << worstAt << ": lv2apply " << lv2.getSample (c, worstAt)
                                            << ", render " << vst3.getSample (c, worstAt);
    }
    dir.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (SettingsAndBlocks, Lv2Apply,
                          testing::Values (ApplyCase { defaults, lv2applyBlock }, ApplyCase { chosen, lv2applyBlock },
                                           ApplyCase { defaults, renderDefaultBlock }, ApplyCase { chosen, renderDefaultBlock }),
                          [] (const testing::TestParamInfo<ApplyCase>& caseInfo) {
                              return std::string (caseInfo.param.settings.name) + "RenderBlock"
                                     + std::to_string (caseInfo.param.renderBlock);
                          });
