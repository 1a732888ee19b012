// The plug-in's state through lilv's state interface: saved as Turtle, restored into another
// instance, and what the restored instance then reports and renders.

#include "Lv2TestHost.h"

#include "plugin/OstrafenParameters.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <optional>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockLength = 512;

    // Values away from every default, on each parameter's own grid.
    const std::map<std::string, float> chosenValues {
        { OstrafenParameters::decayId, 0.37f },  { OstrafenParameters::colorId, -0.42f },   { OstrafenParameters::dryWetId, 0.25f },
        { OstrafenParameters::irIndexId, 4.0f }, { OstrafenParameters::preDelayId, 12.5f }, { OstrafenParameters::reverseId, 1.0f },
    };

    std::vector<float> impulseBlock()
    {
        std::vector<float> block (blockLength, 0.0f);
        block[0] = 1.0f;
        return block;
    }

    // Sends every chosen value and runs the block that delivers them.
    void applyChosenValues (Lv2TestInstance& instance)
    {
        for (const auto& [id, value] : chosenValues)
            instance.setParameter (id.c_str(), value);
        instance.runSilence (blockLength);
    }

    // A host with one instance running; a test adds the instances it restores into.
    class Lv2State : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (host.plugin, nullptr);
            instance.emplace (host, sampleRate);
            ASSERT_TRUE (instance->isValid());
        }

        Lv2TestHost host;
        std::optional<Lv2TestInstance> instance;
    };
}

TEST_F (Lv2State, saveAndRestoreRoundTripsEveryParameter)
{
    auto& original = *instance;
    applyChosenValues (original);

    const auto saved = original.saveState();
    ASSERT_FALSE (saved.empty());
    // The same chunk as the other formats: the parameters' tree as XML, with every value.
    const auto chunk = Lv2TestHost::storedChunkText (saved);
    const auto xml = juce::parseXML (juce::String (chunk.c_str()));
    ASSERT_NE (xml, nullptr) << saved;
    EXPECT_TRUE (xml->hasTagName (OstrafenParameters::stateType));
    std::map<std::string, double> stored;
    for (const auto* param : xml->getChildIterator())
        stored[param->getStringAttribute ("id").toStdString()] = param->getDoubleAttribute ("value");
    ASSERT_EQ (stored.size(), chosenValues.size()) << chunk;
    for (const auto& [id, value] : chosenValues)
        EXPECT_NEAR (stored[id], value, 1.0e-6) << id;

    Lv2TestInstance restored (host, sampleRate);
    ASSERT_TRUE (restored.isValid());
    ASSERT_TRUE (restored.restoreState (saved));
    restored.runSilence (blockLength);
    ASSERT_EQ (restored.reportedParameters.size(), chosenValues.size());
    for (const auto& [id, value] : chosenValues)
        EXPECT_NEAR (restored.reportedParameters[id], value, 1.0e-6f) << id;

    // The restored instance renders as the original does.
    const auto impulse = impulseBlock();
    const std::vector<float> silence (blockLength, 0.0f);
    std::vector<float> originalLeft, originalRight, restoredLeft, restoredRight;
    original.run (impulse, silence, originalLeft, originalRight);
    restored.run (impulse, silence, restoredLeft, restoredRight);
    EXPECT_EQ (originalLeft, restoredLeft);
    EXPECT_EQ (originalRight, restoredRight);

    // Saved again, the restored instance gives the same chunk.
    EXPECT_EQ (Lv2TestHost::storedChunkText (restored.saveState()), chunk);
}

TEST_F (Lv2State, aDamagedStateLeavesEveryParameterAsItWas)
{
    applyChosenValues (*instance);
    const auto saved = instance->saveState();
    const auto chunk = Lv2TestHost::storedChunkText (saved);
    ASSERT_FALSE (chunk.empty());

    // The stored text replaced by base64 of bytes that are not a state chunk, and cut short.
    const auto key = std::string (OSTRAFEN_LV2_URI) + ":StateString";
    const auto open = saved.find ('"', saved.find (key));
    const auto close = saved.find ('"', open + 1);
    const std::string damagedTexts[] { "AAECAwQFBgcICQoLDA0ODw==", saved.substr (open + 1, (close - open - 1) / 2), "" };
    for (const auto& damagedText : damagedTexts)
    {
        SCOPED_TRACE (damagedText);
        auto damaged = saved;
        damaged.replace (open + 1, close - open - 1, damagedText);
        instance->reportedParameters.clear();
        instance->restoreState (damaged);
        instance->runSilence (blockLength);
        EXPECT_TRUE (instance->reportedParameters.empty());
        EXPECT_EQ (Lv2TestHost::storedChunkText (instance->saveState()), chunk);
    }
}

TEST_F (Lv2State, reportsZeroLatencyAfterEveryBlock)
{
    for (int block = 0; block < 3; ++block)
    {
        instance->runSilence (block == 1 ? 100 : blockLength);
        EXPECT_EQ (instance->controlPortValue ("latency"), 0.0f);
    }
}
