#include "plugin/OstrafenPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

// True-stereo (four-channel) IR files through the processor: each path lands where the channel
// order (LL, LR, RL, RR) says, a mono input feeds both sides, and the level is normalised so that
// a file whose cross paths are silent plays as the stereo file of its direct paths.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int blocks = 24;
    constexpr int irLength = 8000;

    std::vector<float> decayingNoise (int seed)
    {
        juce::Random random (seed);
        std::vector<float> samples ((size_t) irLength);
        for (int i = 0; i < irLength; ++i)
            samples[(size_t) i] = (random.nextFloat() - 0.5f) * std::exp (-(float) i / 2000.0f);
        return samples;
    }

    void writeFile (const juce::File& file, const std::vector<std::vector<float>>& channels)
    {
        juce::AudioBuffer<float> buffer ((int) channels.size(), irLength);
        for (size_t c = 0; c < channels.size(); ++c)
            buffer.copyFrom ((int) c, 0, channels[c].data(), irLength);
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, (unsigned) channels.size(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, irLength);
    }

    // The wet answer, offline, of a processor in the given layout with the file to an impulse on
    // the input sides named (a mono input has one side).
    std::vector<std::vector<float>> answer (const juce::File& file, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out,
                                            bool left, bool right)
    {
        OstrafenAudioProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        processor.valueTreeState.getParameter ("dryWetState")->setValueNotifyingHost (1.0f);
        EXPECT_TRUE (processor.userIrFile.loadNow (file).isEmpty());
        processor.setNonRealtime (true);
        processor.prepareToPlay (rate, block);

        const int outputs = out.size();
        juce::AudioBuffer<float> buffer (outputs, block);
        juce::MidiBuffer midi;
        std::vector<std::vector<float>> result ((size_t) outputs);
        for (int k = 0; k < blocks; ++k)
        {
            buffer.clear();
            if (k == 0)
            {
                if (left)
                    buffer.setSample (0, 0, 1.0f);
                if (right && in.size() > 1)
                    buffer.setSample (1, 0, 1.0f);
            }
            processor.processBlock (buffer, midi);
            for (int c = 0; c < outputs; ++c)
                result[(size_t) c].insert (result[(size_t) c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + block);
        }
        processor.releaseResources();
        return result;
    }

    // max |actual - gain * expected| over the expected's peak.
    double scaledDifference (const std::vector<float>& actual, const std::vector<float>& expected, double gain)
    {
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            peak = std::max (peak, std::abs ((double) expected[i]));
            worst = std::max (worst, std::abs ((double) actual[i] - gain * (double) expected[i]));
        }
        return worst / peak;
    }

    struct Folder
    {
        juce::File folder = juce::File::createTempFile ("ostrafen-true-stereo");
        Folder() { folder.createDirectory(); }
        ~Folder() { folder.deleteRecursively(); }
    };
}  // namespace

// Paths that are multiples of one IR h (LL = h, LR = 0.5 h, RL = -0.25 h, RR = 0.75 h): the
// shaping is linear and alike on every path, so each output is its paths' sum times h's answer r
// in the stereo file (h, h), at the level ratio the normalisation gives: the stereo file's mean
// energy per output is E(h), the true-stereo file's (1 + 0.25 + 0.0625 + 0.5625) E(h) / 2.
// A mono input feeds both sides; mono in and out plays the left output of that.
TEST (ProcessorTrueStereo, eachPathLandsWhereTheChannelOrderSaysInEveryLayout)
{
    Folder temp;
    const auto h = decayingNoise (5);
    auto scaled = [&h] (float gain)
    {
        auto path = h;
        for (float& x : path)
            x *= gain;
        return path;
    };
    const auto stereoFile = temp.folder.getChildFile ("stereo.wav");
    const auto trueStereoFile = temp.folder.getChildFile ("true-stereo.wav");
    writeFile (stereoFile, { h, h });
    writeFile (trueStereoFile, { scaled (1.0f), scaled (0.5f), scaled (-0.25f), scaled (0.75f) });

    const auto stereo = juce::AudioChannelSet::stereo(), mono = juce::AudioChannelSet::mono();
    const auto r = answer (stereoFile, stereo, stereo, true, false)[0];
    const double level = std::sqrt (2.0 / (1.0 + 0.25 + 0.0625 + 0.5625));

    struct Case
    {
        const char* name;
        juce::AudioChannelSet in, out;
        bool left, right;
        std::vector<double> expected;  // per output, in r times level (mono out: r)
    };
    for (const auto& c : { Case { "left in", stereo, stereo, true, false, { level, 0.5 * level } },
                           Case { "right in", stereo, stereo, false, true, { -0.25 * level, 0.75 * level } },
                           Case { "both in", stereo, stereo, true, true, { 0.75 * level, 1.25 * level } },
                           Case { "mono in, stereo out", mono, stereo, true, true, { 0.75 * level, 1.25 * level } },
                           // LL + RL = 0.75 h, normalised on its own energy: h's answer.
                           Case { "mono in and out", mono, mono, true, true, { 1.0 } } })
    {
        const auto actual = answer (trueStereoFile, c.in, c.out, c.left, c.right);
        ASSERT_EQ (actual.size(), c.expected.size()) << c.name;
        for (size_t o = 0; o < actual.size(); ++o)
            EXPECT_LE (scaledDifference (actual[o], r, c.expected[o]), 1.0e-5) << c.name << ", output " << o;
    }
}

// Cross paths of zeros: the file plays as the stereo file of its direct paths (the same level),
// and nothing crosses over.
TEST (ProcessorTrueStereo, aFileWhoseCrossPathsAreSilentPlaysAsTheStereoFileOfItsDirectPaths)
{
    Folder temp;
    const auto left = decayingNoise (6), right = decayingNoise (7);
    const std::vector<float> silent ((size_t) irLength, 0.0f);
    const auto stereoFile = temp.folder.getChildFile ("stereo.wav");
    const auto trueStereoFile = temp.folder.getChildFile ("true-stereo.wav");
    writeFile (stereoFile, { left, right });
    writeFile (trueStereoFile, { left, silent, silent, right });

    const auto stereo = juce::AudioChannelSet::stereo();
    for (const bool fromLeft : { true, false })
    {
        const auto expected = answer (stereoFile, stereo, stereo, fromLeft, ! fromLeft);
        const auto actual = answer (trueStereoFile, stereo, stereo, fromLeft, ! fromLeft);
        const size_t lit = fromLeft ? 0 : 1;
        EXPECT_LE (scaledDifference (actual[lit], expected[lit], 1.0), 1.0e-6) << (fromLeft ? "left" : "right");
        for (float x : actual[1 - lit])
            ASSERT_EQ (x, 0.0f) << "crossed over from " << (fromLeft ? "left" : "right");
    }
}
