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

// One row per way a host buffer reaches the reverb.
struct AdapterCase
{
    const char* name;
    juce::AudioChannelSet input, output;
    int blockSize;
    bool stereo;              // what the reverb must be told
    bool secondInputIsFirst;  // a mono input feeds both reverb inputs
    float irIndexParameter;   // 1 ... 6
    int reverbIrIndex;        // what the reverb must receive
    float dryWetParameter;
};

class ProcessorAdapter : public testing::TestWithParam<AdapterCase> {};

TEST_P (ProcessorAdapter, handsEachBlockToTheReverbAsSpecifiedAndCopiesItsOutputBack)
{
    const auto& row = GetParam();
    const int n = row.blockSize;
    auto processor = makeProcessor (row.input, row.output, n);
    setParameter (*processor, "irIndexState", row.irIndexParameter);
    setParameter (*processor, "dryWetState", row.dryWetParameter);
    const float dryWet = processor->valueTreeState.getRawParameterValue ("dryWetState")->load();
    const int outputs = processor->getTotalNumOutputChannels();
    ReferenceReverb reference;
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = noise (std::max (2, outputs), n, 100u + (unsigned) block);
        buffer.setSize (outputs, n, true);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (row.secondInputIsFirst ? 0 : 1), row.stereo, n,
                           1.0f, 0.0f, dryWet, row.reverbIrIndex);
        for (int c = 0; c < outputs; ++c)
            expectChannelEquals (buffer, c, 0, reference.out[(size_t) c], n);
    }
}

INSTANTIATE_TEST_SUITE_P (
    HostBuffers, ProcessorAdapter,
    testing::Values (
        AdapterCase { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 256, true, false, 1.0f, 0, 0.3f },
        AdapterCase { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), 128, false, true, 1.0f, 0, 0.0f },
        AdapterCase { "oneInTwoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), 64, true, true, 1.0f, 0, 0.0f },
        AdapterCase { "firstIr", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 512, true, false, 1.0f, 0, 1.0f },
        AdapterCase { "lastIr", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 512, true, false, 6.0f, 5, 1.0f }),
    [] (const testing::TestParamInfo<AdapterCase>& info) { return std::string (info.param.name); });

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
