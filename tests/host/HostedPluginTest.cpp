// The plug-in loaded from the built bundle through the framework's VST3 hosting, as a DAW sees it.

#include "OstrafenHost.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // A host's transport that is playing. While it plays, the framework's VST3 edit controller
    // leaves the processor's parameters alone, so a change a host makes reaches the plug-in only
    // with the next process call, as automation does.
    struct RollingTransport final : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo position;
            position.setIsPlaying (true);
            return position;
        }
    };

    class HostedPlugin : public testing::Test
    {
    protected:
        void SetUp() override
        {
            juce::String error;
            instance = OstrafenHost::loadPlugin (juce::File (OSTRAFEN_BUNDLE_PATH), sampleRate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;
        }

        juce::AudioProcessorParameter& parameter (const char* id)
        {
            auto* found = OstrafenHost::findParameter (*instance, id);
            EXPECT_NE (found, nullptr) << id;
            return *found;
        }

        RollingTransport transport;  // outlives the instance, which may refer to it
        std::unique_ptr<juce::AudioPluginInstance> instance;
    };
}

TEST_F (HostedPlugin, describesItselfWithItsNameVendorVersionAndCategory)
{
    const auto description = instance->getPluginDescription();
    EXPECT_EQ (description.name, "Ostrafen");
    EXPECT_EQ (description.manufacturerName, "quon devices");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_TRUE (description.category.contains ("Reverb"));
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 10.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_TRUE (instance->hasEditor());
}

TEST_F (HostedPlugin, exposesTheFourParametersUnderTheirHashedIdsWithTheirTexts)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultNormalised;
        const char* defaultText;
    };
    const Expected expected[] = { { "decayState", "Decay", 1.0f, "1.00" },
                                  { "colorState", "Color", 0.5f, "0.00" },
                                  { "dryWetState", "Dry/Wet", 0.5f, "0.00" },
                                  { "irIndexState", "IR Index", 0.0f, "1" } };

    for (const auto& e : expected)
    {
        auto& p = parameter (e.id);
        EXPECT_EQ (p.getName (100), e.name);
        EXPECT_NEAR (p.getDefaultValue(), e.defaultNormalised, 1e-6f) << e.id;
        EXPECT_NEAR (p.getValue(), e.defaultNormalised, 1e-6f) << e.id;
        EXPECT_EQ (p.getText (p.getDefaultValue(), 100), e.defaultText) << e.id;
        EXPECT_TRUE (p.isAutomatable());
    }

    EXPECT_EQ (parameter ("colorState").getText (0.0f, 100), "-1.00");
    EXPECT_EQ (parameter ("dryWetState").getText (1.0f, 100), "1.00");
    EXPECT_EQ (parameter ("irIndexState").getText (1.0f, 100), "6");
}

TEST_F (HostedPlugin, acceptsMatchingMonoOrStereoLayoutsAndMonoIntoStereo)
{
    using Set = juce::AudioChannelSet;
    const std::pair<Set, Set> accepted[] = { { Set::mono(), Set::mono() },
                                             { Set::stereo(), Set::stereo() },
                                             { Set::mono(), Set::stereo() } };
    const std::pair<Set, Set> refused[] = { { Set::stereo(), Set::mono() }, { Set::createLCR(), Set::createLCR() } };
    for (const auto& [in, out] : accepted)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_TRUE (instance->checkBusesLayoutSupported (layout)) << in.getDescription() << " -> " << out.getDescription();
    }
    for (const auto& [in, out] : refused)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        EXPECT_FALSE (instance->checkBusesLayoutSupported (layout)) << in.getDescription() << " -> " << out.getDescription();
    }
}

TEST_F (HostedPlugin, restoresAllFourParametersFromItsSavedState)
{
    const char* ids[] = { "decayState", "colorState", "dryWetState", "irIndexState" };
    const float changed[] = { 0.25f, 0.2f, 0.9f, 0.6f };

    juce::MemoryBlock saved;
    instance->getStateInformation (saved);

    for (int i = 0; i < 4; ++i)
        parameter (ids[i]).setValueNotifyingHost (changed[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (parameter (ids[i]).getValue(), changed[i], 1e-6f);

    instance->setStateInformation (saved.getData(), (int) saved.getSize());
    const float defaults[] = { 1.0f, 0.5f, 0.5f, 0.0f };
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (parameter (ids[i]).getValue(), defaults[i], 1e-6f) << ids[i];
}

// Dry only, set through the VST3 interface while the transport plays (stereo: after a first
// block, a change from the default mix that only process delivers; mono: already set at the
// prepare): once the Dry/Wet ramp has run its course the output is the input, sample for sample.
// The ramp runs over silence, so that nothing reaches the wet path while it moves: input that
// does rings on in the venue for seconds after the knob is at dry.
TEST_F (HostedPlugin, processesStereoAndMonoBlocks)
{
    // Silence long enough for the ramp (a few milliseconds) many times over, then the signal.
    constexpr int settleBlocks = 20;
    constexpr int signalBlocks = 30;
    constexpr float tolerance = 1e-6f;

    instance->setPlayHead (&transport);
    for (int channels : { 2, 1 })
    {
        ASSERT_TRUE (OstrafenHost::prepare (*instance, channels, sampleRate, blockSize, true));
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < settleBlocks; ++block)
        {
            if (block == 1)
            {
                ASSERT_TRUE (OstrafenHost::setParameter (*instance, "dryWetState", -1.0f, 1.0f, -1.0f));
            }
            buffer.clear();
            instance->processBlock (buffer, midi);
        }

        int mismatches = 0;
        juce::String first;
        for (int block = 0; block < signalBlocks; ++block)
        {
            const auto input = [&] (int c, int i) { return 0.5f * std::sin (0.05f * (float) (block * blockSize + i) + (float) c); };
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (c, i, input (c, i));
            instance->processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < blockSize; ++i)
                    if (! (std::abs (buffer.getSample (c, i) - input (c, i)) <= tolerance) && mismatches++ == 0)
                        first << "block " << block << ", channel " << c << ", sample " << i << ": off by "
                              << (buffer.getSample (c, i) - input (c, i));
        }
        EXPECT_EQ (mismatches, 0) << channels << " channels, first at " << first;
        instance->releaseResources();
    }
}

TEST_F (HostedPlugin, exposesPreDelayAndReverseAfterTheFourAndAppliesAPreDelaySetBetweenBlocks)
{
    auto& preDelay = parameter ("preDelayState");
    auto& reverse = parameter ("reverseState");
    EXPECT_EQ (preDelay.getName (100), "Pre-delay");
    EXPECT_EQ (reverse.getName (100), "Reverse");
    EXPECT_EQ (preDelay.getDefaultValue(), 0.0f);
    EXPECT_EQ (reverse.getDefaultValue(), 0.0f);
    EXPECT_TRUE (preDelay.isAutomatable());
    EXPECT_TRUE (reverse.isAutomatable());
    EXPECT_EQ (preDelay.getParameterIndex(), 4);
    EXPECT_EQ (reverse.getParameterIndex(), 5);

    // Wet only; the pre-delay is set through the VST3 interface while the plug-in plays silence,
    // then an impulse comes: the reverb's first sound comes 10 ms (480 samples) later than
    // without.
    const auto firstSound = [&] (float milliseconds)
    {
        juce::String error;
        auto fresh = OstrafenHost::loadPlugin (juce::File (OSTRAFEN_BUNDLE_PATH), sampleRate, blockSize, error);
        EXPECT_NE (fresh, nullptr) << error;
        if (fresh == nullptr)
            return -2;
        EXPECT_TRUE (OstrafenHost::setParameter (*fresh, "dryWetState", -1.0f, 1.0f, 1.0f));
        EXPECT_TRUE (OstrafenHost::prepare (*fresh, 2, sampleRate, blockSize, true));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        constexpr int impulseBlock = 20;  // after the change's crossfade
        for (int block = 0; block < impulseBlock + 40; ++block)
        {
            if (block == 2)
            {
                EXPECT_TRUE (OstrafenHost::setParameter (*fresh, "preDelayState", 0.0f, 250.0f, milliseconds));
            }
            buffer.clear();
            if (block == impulseBlock)
                buffer.setSample (0, 0, 1.0f);
            fresh->processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
                if (std::abs (buffer.getSample (0, i)) > 1e-6f)
                    return (block - impulseBlock) * blockSize + i;
        }
        return -1;
    };
    const int plain = firstSound (0.0f);
    ASSERT_GE (plain, 0);
    EXPECT_EQ (firstSound (10.0f), plain + 480);
}
