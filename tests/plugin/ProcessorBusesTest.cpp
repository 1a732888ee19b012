/*
 * Checks how the Ostrafen processor declares its buses, programs and parameters, and how it
 * renders a mono input into stereo. A parameterised suite feeds nine input/output channel-set
 * pairs to checkBusesLayoutSupported and compares each result with the expected accept/reject
 * flag. Plain tests inspect a fresh processor's bus names and default layouts, MIDI flags,
 * latency, tail, programs and the six parameters in declaration order. The last test sets a
 * mono-to-stereo layout and renders an impulse offline, block by block. It then compares each
 * output side with the matching side of the reference IR.
 */
#include "ReferenceIr.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // One row of the layout table: the name gtest prints and uses for the test, the sets for the
    // single input and output bus, and whether the processor should accept them.
    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    // gtest finds this by argument lookup and prints the case name on failure instead of a raw
    // byte dump of the struct.
    void PrintTo (const LayoutCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // All cases share one processor, created before the first case and destroyed after the last.
    // This works because each case only queries the layout check and never applies a layout.
    class ProcessorLayout : public testing::TestWithParam<LayoutCase>
    {
    protected:
        static inline std::unique_ptr<OstrafenAudioProcessor> processor;
        static void SetUpTestSuite() { processor = std::make_unique<OstrafenAudioProcessor>(); }
        static void TearDownTestSuite() { processor.reset(); }
    };
}

TEST_P (ProcessorLayout, acceptsMatchingMonoOrStereoAndMonoIntoStereo)
{
    // The layout has exactly one input and one output bus, matching the processor's single buses,
    // so only the channel sets decide the result.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (GetParam().input);
    layout.outputBuses.add (GetParam().output);
    EXPECT_EQ (processor->checkBusesLayoutSupported (layout), GetParam().accepted);
}

// Only equal mono or stereo pairs and mono into stereo are accepted. Stereo into mono, a disabled
// bus on either side, LCR and quadraphonic are rejected. The lambda names each instance after its
// case, so names must stay unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P (
    Layouts, ProcessorLayout,
    testing::Values (LayoutCase { "monoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
                     LayoutCase { "stereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
                     LayoutCase { "monoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
                     LayoutCase { "stereoToMono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
                     LayoutCase { "disabledInput", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
                     LayoutCase { "disabledOutput", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::disabled(), false },
                     LayoutCase { "bothDisabled", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::disabled(), false },
                     LayoutCase { "lcrToLcr", juce::AudioChannelSet::createLCR(), juce::AudioChannelSet::createLCR(), false },
                     LayoutCase { "quadToQuad", juce::AudioChannelSet::quadraphonic(), juce::AudioChannelSet::quadraphonic(), false }),
    [] (const testing::TestParamInfo<LayoutCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (Processor, declaresOneStereoInputAndOutputBusAndNoMidi)
{
    auto processor = std::make_unique<OstrafenAudioProcessor>();
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor->getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabledByDefault());
    // No input bus can be added, so hosts cannot widen the declared layout.
    EXPECT_FALSE (processor->canAddBus (true));
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_EQ (processor->getLatencySamples(), 0);
}

TEST (Processor, hasOneProgramNamedDefaultAndATenSecondTail)
{
    auto processor = std::make_unique<OstrafenAudioProcessor>();
    EXPECT_EQ (processor->getName(), "Ostrafen");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 10.0);
    EXPECT_EQ (processor->getNumPrograms(), 1);
    // The index covers a negative value, the only valid index and two out-of-range values. For
    // every index, the current program stays 0 and the rename has no effect.
    for (int index : { -1, 0, 1, 7 })
    {
        processor->setCurrentProgram (index);
        processor->changeProgramName (index, "renamed");
        EXPECT_EQ (processor->getCurrentProgram(), 0);
        // Only index 0 is named "Default"; any other index yields an empty string.
        EXPECT_EQ (processor->getProgramName (index), index == 0 ? "Default" : juce::String()) << index;
    }
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
}

TEST (Processor, declaresTheFourParametersInOrderThenPreDelayAndReverse)
{
    auto processor = std::make_unique<OstrafenAudioProcessor>();
    const auto& parameters = processor->getParameters();
    ASSERT_EQ (parameters.size(), 6);

    struct Expected
    {
        const char* id;
        const char* name;
        float min, max, def;
    };
    // Plain-unit ranges and defaults of the first four parameters, in declaration order.
    const Expected expected[] = { { "decayState", "Decay", 0, 1, 1 },
                                  { "colorState", "Color", -1, 1, 0 },
                                  { "dryWetState", "Dry/Wet", -1, 1, 0 },
                                  { "irIndexState", "IR Index", 1, 6, 1 } };
    for (int i = 0; i < 4; ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), expected[i].id);
        EXPECT_EQ (parameter->getName (100), expected[i].name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().start, expected[i].min);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().end, expected[i].max);
        // The three continuous parameters step by 0.01; the IR index steps by whole numbers.
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().interval, i < 3 ? 0.01f : 1.0f);
        EXPECT_FLOAT_EQ (parameter->getNormalisableRange().skew, 1.0f);
        // getDefaultValue is normalised, so it is mapped back to plain units. For example, Color's
        // default of 0 in -1…1 is stored as 0.5.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), expected[i].def);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getLabel(), juce::String());
    }
    // Color at normalised 0.25 is -1 + 0.25 × 2 = -0.5, shown with two decimals. IR index at
    // normalised 1.0 is 6, shown with no decimals.
    EXPECT_EQ (parameters[1]->getText (0.25f, 100), "-0.50");
    EXPECT_EQ (parameters[3]->getText (1.0f, 100), "6");

    // Appended: Pre-delay 0 ... 250 ms (default 0) and the Reverse switch (default off).
    juce::AudioParameterFloat* preDelay = dynamic_cast<juce::AudioParameterFloat*> (parameters[4]);
    ASSERT_NE (preDelay, nullptr);
    EXPECT_EQ (preDelay->getParameterID(), "preDelayState");
    EXPECT_EQ (preDelay->getName (100), "Pre-delay");
    EXPECT_EQ (preDelay->getLabel(), "ms");
    EXPECT_FLOAT_EQ (preDelay->range.start, 0.0f);
    EXPECT_FLOAT_EQ (preDelay->range.end, 250.0f);
    // A normalised default of 0 is the start of the range, 0 ms.
    EXPECT_FLOAT_EQ (parameters[4]->getDefaultValue(), 0.0f);
    EXPECT_TRUE (preDelay->isAutomatable());
    auto* reverse = dynamic_cast<juce::AudioParameterBool*> (parameters[5]);
    ASSERT_NE (reverse, nullptr);
    EXPECT_EQ (reverse->getParameterID(), "reverseState");
    EXPECT_EQ (reverse->getName (100), "Reverse");
    EXPECT_FALSE (reverse->get());
    // Off is stored as normalised 0.
    EXPECT_EQ (parameters[5]->getDefaultValue(), 0.0f);
    EXPECT_TRUE (reverse->isAutomatable());
}

TEST (Processor, monoIntoStereoConvolvesTheOneInputWithTheLeftAndTheRightIr)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    auto processor = std::make_unique<OstrafenAudioProcessor>();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The mono-in, stereo-out layout must be applied, not merely accepted, before preparing.
    ASSERT_TRUE (processor->setBusesLayout (layout));
    auto* dryWet = processor->valueTreeState.getParameter ("dryWetState");
    dryWet->setValueNotifyingHost (dryWet->convertTo0to1 (1.0f));  // the wet path alone
    // Offline mode is set before preparing, so the render is meant to be exact and repeatable.
    processor->setNonRealtime (true);
    processor->setRateAndBufferSizeDetails (rate, block);
    processor->prepareToPlay (rate, block);

    // An impulse on the one input: each output is that side of the prepared IR.
    const auto expected = ReferenceIr::shape (ReferenceIr::prepare (processor->reverb.irCatalogue[0], rate, 2), rate, 2, 1.0f, 0.0f);
    const size_t length = expected[0].size();
    juce::MidiBuffer midi;
    // Both tolerances scale with peak, the largest absolute expected sample.
    double peak = 0.0, worst[2] = { 0.0, 0.0 }, sideDifference = 0.0;
    for (const auto& side : expected)
        for (double s : side)
            peak = std::max (peak, std::abs (s));
    // Enough blocks are rendered to cover the expected length, with an impulse only in the first.
    // The last block may be compared only in part.
    for (size_t start = 0; start < length; start += block)
    {
        // Two channels even though the input is mono: the buffer holds the wider bus, with the
        // single input on channel 0.
        juce::AudioBuffer<float> buffer (2, block);
        buffer.clear();
        if (start == 0)
            buffer.setSample (0, 0, 1.0f);
        processor->processBlock (buffer, midi);
        for (int i = 0; i < block && start + (size_t) i < length; ++i)
        {
            for (int c = 0; c < 2; ++c)
                worst[c] = std::max (worst[c], std::abs (buffer.getSample (c, i) - expected[(size_t) c][start + (size_t) i]));
            // sideDifference is the largest left/right gap seen, used to show the two outputs
            // really differ.
            sideDifference = std::max (sideDifference, (double) std::abs (buffer.getSample (0, i) - buffer.getSample (1, i)));
        }
    }
    processor->releaseResources();
    // Each side must match its reference within 1e-4 of the peak.
    EXPECT_LE (worst[0], 1e-4 * peak);
    EXPECT_LE (worst[1], 1e-4 * peak);
    EXPECT_GT (sideDifference, 0.01 * peak);  // two different sides, not one copied
}
