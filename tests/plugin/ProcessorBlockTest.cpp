/*
 * Tests processBlock against a ConvolutionReverb driven directly. Parameterised cases cover
 * channel layouts, block sizes and parameter values; single tests cover disabled buses, blocks
 * over 8192 samples, buffers with too few channels, raw IR index values outside the range, and an
 * unsupported sample rate. Most processors come from makeProcessor, which accepts any layout and
 * prepares the processor in non-realtime mode at 48 kHz before any block. Comparisons are exact,
 * so the reference must receive the same slices and settings, in the same order, as the processor
 * hands to its reverb.
 */
#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

#include <limits>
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
        // Lets tests set layouts the real processor would refuse, such as disabled buses.
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    };

    std::unique_ptr<OstrafenAudioProcessor> makeProcessor (juce::AudioChannelSet input, juce::AudioChannelSet output, int blockSize)
    {
        std::unique_ptr<OstrafenAudioProcessor> processor = std::make_unique<PermissiveProcessor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (input);
        layout.outputBuses.add (output);
        // Fails the test, without stopping it, if the layout is not taken.
        EXPECT_TRUE (processor->setBusesLayout (layout));
        // The reference reverb is set to non-realtime as well, so that both sides are prepared
        // alike for an exact comparison.
        processor->setNonRealtime (true);
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    void setParameter (OstrafenAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        // Goes through the parameter's own range conversion, so callers pass the value in the
        // parameter's units.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    juce::AudioBuffer<float> noise (int channels, int samples, unsigned seed)
    {
        // A fixed seed gives the same noise on every run, so a failure can be repeated.
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (c, i, uniform (random));
        return buffer;
    }

    // Drives a stand-alone reverb the way the processor is expected to: prepared like the
    // processor (default parameters), then fed the same slices with the block's settings.
    struct ReferenceReverb
    {
        std::unique_ptr<ConvolutionReverb> reverb = std::make_unique<ConvolutionReverb>();
        // One buffer per reverb output, sized for the largest slice; only the first n samples of a
        // call are valid.
        std::array<std::vector<float>, 2> out { std::vector<float> (8192), std::vector<float> (8192) };

        ReferenceReverb (int channels, int maxBlock)
        {
            reverb->setNonRealtime (true);
            // The block size is capped at 8192 to match the slices the processor cuts larger
            // blocks into.
            reverb->prepare (sampleRate, std::min (maxBlock, 8192), channels, {});
        }

        void process (const float* in0, const float* in1, int n, ConvolutionReverb::Settings settings)
        {
            const float* input[2] = { in0, in1 };
            float* output[2] = { out[0].data(), out[1].data() };
            reverb->process (input, output, n, settings);
        }
    };

    void expectChannelEquals (const juce::AudioBuffer<float>& buffer, int channel, int offset, const std::vector<float>& expected, int n)
    {
        // An ASSERT returns from this helper at the first mismatch, so one differing block reports
        // one sample and not thousands.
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
    // True when the reverb must be prepared for two channels.
    bool stereo;              // whether the reverb must be prepared for two channels
    // A mono input feeds both reverb inputs.
    bool secondInputIsFirst;  // a mono input feeds both reverb inputs
    // From 1 to 6.
    float irIndexParameter;   // 1 ... 6
    // The index the reverb must receive.
    int reverbIrIndex;        // what the reverb must receive
    float dryWetParameter;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const AdapterCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessorAdapter : public testing::TestWithParam<AdapterCase>
{};

TEST_P (ProcessorAdapter, handsEachBlockToTheReverbWithItsChannelsAndParametersAndCopiesItsOutputBack)
{
    const auto& row = GetParam();
    const int n = row.blockSize;
    auto processor = makeProcessor (row.input, row.output, n);
    setParameter (*processor, "irIndexState", row.irIndexParameter);
    setParameter (*processor, "dryWetState", row.dryWetParameter);
    // Reads back the value the processor stores, so the reference gets exactly the same float as
    // the processor does.
    const float dryWet = processor->valueTreeState.getRawParameterValue ("dryWetState")->load();
    const int outputs = processor->getTotalNumOutputChannels();
    ReferenceReverb reference (row.stereo ? 2 : 1, n);
    juce::MidiBuffer midi;

    for (int block = 0; block < 40; ++block)
    {
        // The buffer ends up with as many channels as outputs; for a mono layout the second
        // channel is dropped, and setSize keeps the first.
        auto buffer = noise (std::max (2, outputs), n, 100u + (unsigned) block);
        buffer.setSize (outputs, n, true);
        // The processor works in place, so the input is copied first for the reference.
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        reference.process (input.getReadPointer (0), input.getReadPointer (row.secondInputIsFirst ? 0 : 1), n,
                           { 1.0f, 0.0f, dryWet, row.reverbIrIndex });
        for (int c = 0; c < outputs; ++c)
            expectChannelEquals (buffer, c, 0, reference.out[(size_t) c], n);
    }
}

// firstIr and lastIr show that the reverb receives the parameter minus one: 1 becomes 0 and 6
// becomes 5.
INSTANTIATE_TEST_SUITE_P (
    HostBuffers, ProcessorAdapter,
    testing::Values (
        AdapterCase { "stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 256, true, false, 1.0f, 0, 0.3f },
        AdapterCase { "mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), 128, false, true, 1.0f, 0, 0.0f },
        AdapterCase { "oneInTwoOut", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), 64, true, true, 1.0f, 0, 0.0f },
        AdapterCase { "firstIr", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 512, true, false, 1.0f, 0, 1.0f },
        AdapterCase { "lastIr", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 512, true, false, 6.0f, 5, 1.0f }),
    [] (const testing::TestParamInfo<AdapterCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ProcessorBlock, withoutInputsTheOutputIsSilentAndWithoutOutputsNothingIsTouched)
{
    constexpr int n = 256;
    {
        auto processor = makeProcessor (juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), n);
        auto buffer = noise (2, n, 1);
        juce::MidiBuffer midi;
        // With the input disabled, the noise in the buffer must be replaced by silence.
        processor->processBlock (buffer, midi);
        EXPECT_EQ (buffer.getMagnitude (0, n), 0.0f);
    }
    {
        auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), n);
        auto buffer = noise (2, n, 2);
        const auto before = buffer;
        juce::MidiBuffer midi;
        // With no output, the buffer must be left exactly as the host passed it.
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (c, i), before.getSample (c, i));
    }
}

TEST (ProcessorBlock, aBlockAbove8192IsProcessedAsConsecutiveSlicesOfAtMost8192)
{
    // 32768 is four full slices, 8193 is one full slice plus a single sample, and 20000 is 8192 +
    // 8192 + 3616.
    for (int n : { 32768, 8193, 20000 })
    {
        auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
        ReferenceReverb reference (2, n);
        juce::MidiBuffer midi;

        // Several blocks, so that the reverb's state carried between slices and between blocks is
        // compared too.
        for (int block = 0; block < 3; ++block)
        {
            auto buffer = noise (2, n, 500u + (unsigned) block);
            const auto input = buffer;
            processor->processBlock (buffer, midi);
            for (int start = 0; start < n; start += 8192)
            {
                const int slice = std::min (8192, n - start);
                // Default settings on both sides, since no parameter is changed in this test.
                reference.process (input.getReadPointer (0, start), input.getReadPointer (1, start), slice, {});
                expectChannelEquals (buffer, 0, start, reference.out[0], slice);
                expectChannelEquals (buffer, 1, start, reference.out[1], slice);
            }
        }
    }
}

TEST (ProcessorBlock, aBufferWithFewerChannelsThanTheLayoutIsLeftAlone)
{
    constexpr int n = 256;
    auto processor = makeProcessor (juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), n);
    // The layout asks for two output channels but the buffer has one, so the processor must not
    // touch it.
    auto buffer = noise (1, n, 3);
    const auto before = buffer;
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ (buffer.getSample (0, i), before.getSample (0, i));
}

// The IR index parameter's raw value as a host could leave it, and the IR the reverb must play.
struct RawIndexCase
{
    const char* name;
    float raw;
    int irIndex;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const RawIndexCase& c, std::ostream* os)
{
    *os << c.name;
}
class ProcessorRawIrIndex : public testing::TestWithParam<RawIndexCase>
{};

TEST_P (ProcessorRawIrIndex, selectsTheNearestIrOrTheFirst)
{
    constexpr int n = 512;
    auto processor = makeProcessor (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), n);
    // Stores the raw value directly, bypassing the parameter's range, as a host could leave it.
    processor->valueTreeState.getRawParameterValue ("irIndexState")->store (GetParam().raw);
    ReferenceReverb reference (2, n);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        auto buffer = noise (2, n, 40u + (unsigned) block);
        const auto input = buffer;
        processor->processBlock (buffer, midi);
        // The reference always gets the index the row expects, with dry/wet 0.
        reference.process (input.getReadPointer (0), input.getReadPointer (1), n, { 1.0f, 0.0f, 0.0f, GetParam().irIndex });
        for (int c = 0; c < 2; ++c)
            expectChannelEquals (buffer, c, 0, reference.out[(size_t) c], n);
    }
}

INSTANTIATE_TEST_SUITE_P (RawValues, ProcessorRawIrIndex,
                          testing::Values (RawIndexCase { "nan", std::numeric_limits<float>::quiet_NaN(), 0 },
                                           RawIndexCase { "infinity", std::numeric_limits<float>::infinity(), 5 },
                                           RawIndexCase { "negativeInfinity", -std::numeric_limits<float>::infinity(), 0 },
                                           RawIndexCase { "aboveRange", 1e9f, 5 }, RawIndexCase { "belowRange", -1e9f, 0 },
                                           RawIndexCase { "between", 2.6f, 2 }),
                          [] (const testing::TestParamInfo<RawIndexCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ProcessorBlock, atAnUnsupportedRateTheInputPassesToEveryOutput)
{
    constexpr int n = 256;
    std::unique_ptr<OstrafenAudioProcessor> processor = std::make_unique<PermissiveProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor->setBusesLayout (layout));
    // A rate of 0 cannot be supported, so the processor passes the input through instead of
    // running the reverb.
    processor->setRateAndBufferSizeDetails (0.0, n);
    processor->prepareToPlay (0.0, n);
    auto buffer = noise (2, n, 9);
    const auto before = buffer;
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (buffer.getSample (c, i), before.getSample (0, i)) << "channel " << c;
}
