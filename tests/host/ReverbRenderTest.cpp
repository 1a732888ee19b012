// End to end: an impulse rendered offline through the built bundle by the render tool must come
// out as the dry impulse plus the independently prepared wet IR.

#include "ReferenceIr.h"
#include "RenderToolRun.h"
#include "reverb/IrCatalogue.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
    // Where the impulse goes: after eight IR hand-overs, when the smoothed decay and cutoffs
    // have converged.
    constexpr int impulseAt = 8 * 16384 + 100;

    juce::File writeImpulse (const juce::File& dir, double rate, int length)
    {
        juce::AudioBuffer<float> buffer (2, length);
        buffer.clear();
        buffer.setSample (0, impulseAt, 1.0f);
        buffer.setSample (1, impulseAt, 1.0f);
        const auto file = dir.getChildFile ("impulse_" + juce::String ((int) rate) + ".wav");
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
        return file;
    }

    juce::AudioBuffer<float> readWav (const juce::File& file)
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> buffer;
        if (reader != nullptr)
        {
            buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        }
        return buffer;
    }

    int render (const juce::File& input, const juce::File& output, int block)
    {
        return runRenderTool ({ "--offline", "--block", juce::String (block), input.getFullPathName(), output.getFullPathName() }).exitCode;
    }

    struct RenderCase { double rate; int block; };
    class ReverbRender : public testing::TestWithParam<RenderCase> {};
}

TEST_P (ReverbRender, anImpulseComesOutAsTheDryImpulsePlusTheReferenceWetIr)
{
    const auto [rate, block] = GetParam();
    const auto dir = juce::File::createTempFile ("reverb_render");
    dir.createDirectory();

    const auto catalogue = std::make_unique<IrCatalogue>();
    const auto prepared = ReferenceIr::prepare ((*catalogue)[0], rate, 2);
    const auto expected = ReferenceIr::shape (prepared, rate, 2, 1.0f, 0.0f);
    const int irLength = (int) expected[0].size();

    const auto input = writeImpulse (dir, rate, impulseAt + irLength + 1000);
    const auto output = dir.getChildFile ("out.wav");
    ASSERT_EQ (render (input, output, block), 0);
    const auto rendered = readWav (output);
    ASSERT_EQ (rendered.getNumChannels(), 2);
    ASSERT_GE (rendered.getNumSamples(), impulseAt + irLength + 1000);

    for (int c = 0; c < 2; ++c)
    {
        double peak = 0.0, worst = 0.0;
        for (int i = 0; i < irLength; ++i)
            peak = std::max (peak, std::abs (expected[(size_t) c][(size_t) i]));
        for (int i = -100; i < irLength + 1000; ++i)
        {
            const double dry = i == 0 ? 1.0 : 0.0;
            const double wet = i >= 0 && i < irLength ? expected[(size_t) c][(size_t) i] : 0.0;
            worst = std::max (worst, std::abs (rendered.getSample (c, impulseAt + i) - dry - wet));
        }
        EXPECT_LE (worst, 1e-4 * peak) << "channel " << c << " at " << rate << " Hz, block " << block;
    }

    // Offline renders repeat bit for bit.
    if (block == 32)
    {
        const auto again = dir.getChildFile ("again.wav");
        ASSERT_EQ (render (input, again, block), 0);
        const auto second = readWav (again);
        ASSERT_EQ (second.getNumSamples(), rendered.getNumSamples());
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
                ASSERT_EQ (second.getSample (c, i), rendered.getSample (c, i)) << "channel " << c << " sample " << i;
    }
    dir.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ReverbRender,
                          testing::Values (RenderCase { 44100.0, 32 }, RenderCase { 44100.0, 1024 }, RenderCase { 48000.0, 32 },
                                           RenderCase { 48000.0, 1024 }, RenderCase { 96000.0, 32 }, RenderCase { 96000.0, 1024 }));
