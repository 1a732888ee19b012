// The LV2 plug-in on the audio thread, driven through lilv: once running, a block allocates
// nothing while parameter messages arrive, when the venue changes or when blocks get shorter; and
// no value a host can put in a parameter message poisons the output or the stored state.

#include "Lv2TestHost.h"

#include "plugin/OstrafenParameters.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include <cmath>

namespace
{
    constexpr double sampleRate = 48000.0;
    // Blocks before counting: the reverb has taken its first IR by then.
    constexpr int warmUpBlocks = 40;
    constexpr int steadyBlock = 512;

    // A running instance; warmUp lets the reverb take its first IR before anything is counted.
    class Lv2Realtime : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (host.plugin, nullptr);
            instance.emplace (host, sampleRate);
            ASSERT_TRUE (instance->isValid());
        }

        void warmUp (int blockLength)
        {
            for (int block = 0; block < warmUpBlocks; ++block)
                instance->runSilence (blockLength);
        }

        Lv2TestHost host;
        std::optional<Lv2TestInstance> instance;
    };
}

TEST_F (Lv2Realtime, aSteadyStreamAllocatesNothingWhileTheKnobsMove)
{
    warmUp (steadyBlock);

    for (int block = 0; block < warmUpBlocks; ++block)
    {
        instance->setParameter (OstrafenParameters::decayId, 1.0f - 0.01f * (float) block);
        instance->setParameter (OstrafenParameters::colorId, 0.01f * (float) block);
        instance->setParameter (OstrafenParameters::dryWetId, -0.01f * (float) block);
        EXPECT_EQ (instance->runSilenceCountingAllocations (steadyBlock), 0) << "block " << block;
    }
}

TEST_F (Lv2Realtime, aVenueChangeAllocatesNothing)
{
    warmUp (steadyBlock);

    instance->setParameter (OstrafenParameters::irIndexId, 5.0f);
    for (int block = 0; block < warmUpBlocks; ++block)
        EXPECT_EQ (instance->runSilenceCountingAllocations (steadyBlock), 0) << "block " << block;
}

// The framework's client resizes its own buffer to each block and allocates when a block is
// longer than the one before (one allocation, before the processor runs); this test therefore
// shortens the blocks only, so that every allocation it finds is ours.
TEST_F (Lv2Realtime, shorterAndShorterBlocksAllocateNothing)
{
    warmUp (Lv2TestInstance::maxBlockLength);

    for (int length : { Lv2TestInstance::maxBlockLength, 512, 256, 100, 37, 1 })
        for (int repeat = 0; repeat < 3; ++repeat)
            EXPECT_EQ (instance->runSilenceCountingAllocations (length), 0) << "block of " << length << ", repeat " << repeat;
}

namespace
{
    struct HostileCase
    {
        const char* parameterId;
        const char* valueName;
        float value;
    };

    const std::map<std::string, std::pair<double, double>> ranges {
        { OstrafenParameters::decayId, { 0.0, 1.0 } },
        { OstrafenParameters::colorId, { -1.0, 1.0 } },
        { OstrafenParameters::dryWetId, { -1.0, 1.0 } },
        { OstrafenParameters::irIndexId, { 1.0, 6.0 } },
    };

    std::vector<HostileCase> hostileCases()
    {
        std::vector<HostileCase> cases;
        for (const char* id :
             { OstrafenParameters::decayId, OstrafenParameters::colorId, OstrafenParameters::dryWetId, OstrafenParameters::irIndexId })
            for (const auto& [name, value] :
                 { std::pair { "NaN", NAN }, std::pair { "PlusInfinity", INFINITY }, std::pair { "MinusInfinity", -INFINITY },
                   std::pair { "Huge", 1.0e30f }, std::pair { "HugeNegative", -1.0e30f } })
                cases.push_back ({ id, name, value });
        return cases;
    }

    void PrintTo (const HostileCase& c, std::ostream* os)
    {
        *os << c.parameterId << " = " << c.valueName;
    }

    class Lv2HostileParameter : public testing::TestWithParam<HostileCase>
    {};
}

TEST_P (Lv2HostileParameter, neverPoisonsTheOutputNorCorruptsTheParameter)
{
    const auto& c = GetParam();
    Lv2TestHost host;
    ASSERT_NE (host.plugin, nullptr);
    Lv2TestInstance instance (host, sampleRate);
    ASSERT_TRUE (instance.isValid());

    std::vector<float> impulse (512, 0.0f), silence (512, 0.0f), left, right;
    impulse[0] = 1.0f;
    instance.setParameter (c.parameterId, c.value);
    for (int block = 0; block < 8; ++block)
    {
        instance.run (block == 0 ? impulse : silence, block == 0 ? impulse : silence, left, right);
        for (size_t i = 0; i < left.size(); ++i)
            ASSERT_TRUE (std::isfinite (left[i]) && std::isfinite (right[i])) << "block " << block << ", frame " << i;
    }

    // What the plug-in stores for the parameter is a number within its range.
    const auto chunk = Lv2TestHost::storedChunkText (instance.saveState());
    const auto xml = juce::parseXML (juce::String (chunk.c_str()));
    ASSERT_NE (xml, nullptr) << chunk;
    const auto* param = xml->getChildByAttribute ("id", c.parameterId);
    ASSERT_NE (param, nullptr) << chunk;
    const auto stored = param->getStringAttribute ("value");
    const auto [minimum, maximum] = ranges.at (c.parameterId);
    EXPECT_TRUE (stored.containsOnly ("-0123456789.e") && stored.getDoubleValue() >= minimum && stored.getDoubleValue() <= maximum)
        << "stored " << stored;
}

INSTANTIATE_TEST_SUITE_P (ParametersAndValues, Lv2HostileParameter, testing::ValuesIn (hostileCases()),
                          [] (const testing::TestParamInfo<HostileCase>& caseInfo)
                          { return std::string (caseInfo.param.parameterId) + caseInfo.param.valueName; });
