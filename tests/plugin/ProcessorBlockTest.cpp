#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

#include <random>

// The processor only adapts the host buffer to the reverb's interface. Each case runs the
// processor and, beside it, a second reverb driven directly with the arguments the processor
// should pass; the outputs must agree sample for sample.
namespace
{
    constexpr double sampleRate = 48000.0;

    // Accepts any layout, so that host mistakes the real layout check refuses can be simulated.
    struct PermissiveProcessor : OstrafenAudioProcessor
    {
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    };

    std::unique_ptr<OstrafenAudioProcessor> makeProcessor (juce::AudioChannelSet input, juce::AudioChannelSet output, int blockSize)
    {
        std::unique_ptr<OstrafenAudioProcessor> processor = std::make_unique<PermissiveProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        EXPECT_TRUE (processor->setBusesLayout (layout));
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    void setParameter (OstrafenAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, uniform (random));
        return buffer;
    }

    // Drives a stand-alone reverb the way the processor is expected to.
    struct ReferenceReverb
    {
        std::unique_ptr<ConvolutionReverb> reverb = std::make_unique<ConvolutionReverb>();
        std::array<std::vector<float>, 2> out { std::vector<float> (8192), std::vector<float> (8192) };

        ReferenceReverb()
        {
            reverb->init();
            reverb->setNonRealtime (true);
        }

        void process (const float* in0, const float* in1, bool stereo, int n, float decay, float color, float dryWet, int irIndex)
        {
            const float* input[2] = { in0, in1 };
            float* output[2] = { out[0].data(), out[1].data() };
            reverb->process (input, output, stereo, sampleRate, n, decay, color, dryWet, irIndex);
        }
    };

    void expectChannelEquals (const juce::AudioBuffer<float>& buffer, int channel, int offset, const std::vector<float>& expected, int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (buffer.getSample (channel, offset + i), expected[(size_t) i]) << "channel " << channel << " sample " << offset + i;
    }
}

TEST (ProcessorBlock, stereoFeedsBothChannelsAndWritesBothOutputs)
{
    constexpr int n = 256;
    auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
    setParameter (*processor, "dryWetState", 0.3f);
    const float dryWet = processor->valueTreeState.getRawParameterValue ("dryWetState")->load();
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = noise (2, n, 100u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (1), true, n, 1.0f, 0.0f, dryWet, 0);
        expectChannelEquals (buffer, 0, 0, reference.out[0], n);
        expectChannelEquals (buffer, 1, 0, reference.out[1], n);
    }
}

TEST (ProcessorBlock, monoFeedsChannelZeroToBothReverbInputsAndWritesOnlyChannelZero)
{
    constexpr int n = 128;
    auto processor = makeProcessor (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), n);
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = noise (1, n, 200u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (0), false, n, 1.0f, 0.0f, 0.0f, 0);
        expectChannelEquals (buffer, 0, 0, reference.out[0], n);
    }
}

TEST (ProcessorBlock, oneInputTwoOutputsClearsChannelOneThenFillsBothFromChannelZero)
{
    constexpr int n = 64;
    auto processor = makeProcessor (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), n);
    ASSERT_EQ (processor->getTotalNumInputChannels(), 1);
    ASSERT_EQ (processor->getTotalNumOutputChannels(), 2);
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = noise (2, n, 300u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (0), true, n, 1.0f, 0.0f, 0.0f, 0);
        expectChannelEquals (buffer, 0, 0, reference.out[0], n);
        expectChannelEquals (buffer, 1, 0, reference.out[1], n);
    }
}

TEST (ProcessorBlock, withoutInputsTheOutputIsSilentAndWithoutOutputsNothingIsTouched)
{
    constexpr int n = 256;
    {
        auto processor = makeProcessor (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), n);
        auto buffer = noise (2, n, 1);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, n), 0.0f);
    }
    {
        auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), n);
        auto buffer = noise (2, n, 2);
        const auto before = buffer;
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i));
    }
}

struct IrIndexCase { float parameter; int reverbIndex; };
class ProcessorIrIndex : public testing::TestWithParam<IrIndexCase> {};

TEST_P (ProcessorIrIndex, passesTheParameterMinusOne)
{
    constexpr int n = 512;
    auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
    setParameter (*processor, "irIndexState", GetParam().parameter);
    setParameter (*processor, "dryWetState", 1.0f);
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 60; ++block)
    {
        auto buffer = noise (2, n, 400u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (1), true, n, 1.0f, 0.0f, 1.0f, GetParam().reverbIndex);
        expectChannelEquals (buffer, 0, 0, reference.out[0], n);
        expectChannelEquals (buffer, 1, 0, reference.out[1], n);
    }
}

INSTANTIATE_TEST_SUITE_P (FirstAndLast, ProcessorIrIndex, testing::Values (IrIndexCase { 1.0f, 0 }, IrIndexCase { 6.0f, 5 }));

TEST (ProcessorBlock, aPowerOfTwoBlockAbove8192IsProcessedAsConsecutive8192SampleSlices)
{
    constexpr int n = 32768;
    auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 4; ++block)
    {
        auto buffer = noise (2, n, 500u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        for (int start = 0; start < n; start += 8192)
        {
            reference.process (input.getReadPointer (0, start), input.getReadPointer (1, start), true, 8192, 1.0f, 0.0f, 0.0f, 0);
            expectChannelEquals (buffer, 0, start, reference.out[0], 8192);
            expectChannelEquals (buffer, 1, start, reference.out[1], 8192);
        }
    }
}

TEST (ProcessorBlock, otherLengthsAbove8192PassThroughUnchanged)
{
    for (int n : { 8193, 10000, 20000 })
    {
        auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
        auto buffer = noise (2, n, (unsigned) n);
        const auto before = buffer;
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i)) << n;
    }
}
