/*
 * Compares offline renders of a ConvolutionEngine against a double-precision reference. It covers
 * every internal block size from 16 to 8192, mono and stereo, three IR lengths and two input
 * signals: 120 cases in all. sharedCase builds each IR set, input and reference once per IR length
 * and signal and caches them. sharedEngine is a single engine that every case loads, renders
 * through, and then releases.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace
{
    // Relative error, measured against the reference output's peak.
    constexpr double tolerance = 1.0e-5;        // of the output's peak
    constexpr std::size_t inputLength = 20000;  // spans more than one block of the last stage

    enum class Signal
    {
        impulses,
        noise
    };

    [[maybe_unused]] void PrintTo (Signal signal, std::ostream* os)
    {
        *os << (signal == Signal::noise ? "noise" : "impulses");
    }

    // Sparse impulses of different heights, placed off every stage's block grid.
    const std::vector<std::pair<std::size_t, float>> impulses { { 0, 1.0f },     { 1, -0.5f },    { 130, 0.25f }, { 1000, 0.7f },
                                                                { 9000, -0.3f }, { 17000, 0.4f }, { 19999, 0.2f } };

    // Noise seeded 7 + channel, or the impulse list with the second channel's heights negated, so
    // the two channels of a stereo case differ.
    std::vector<float> makeInput (Signal signal, int channel)
    {
        if (signal == Signal::noise)
            return reference::noise (inputLength, 7u + static_cast<unsigned> (channel));

        std::vector<float> input (inputLength, 0.0f);
        for (const auto& [position, height] : impulses)
            input[position] = channel == 0 ? height : -height;
        return input;
    }

    // For noise, the full reference convolution. For impulses, a direct sum over only the non-zero
    // input samples: each adds height x ir[k] into output[position + k] while that index stays
    // below length. For example, the 0.7 impulse at 1000 adds 0.7 x ir[5] at 1005.
    std::vector<double> referenceOutput (const std::vector<float>& input, const std::vector<float>& ir, std::size_t irLength,
                                         std::size_t length, Signal signal)
    {
        if (signal == Signal::noise)
            return reference::convolve (input, ir.data(), irLength, length);

        std::vector<double> output (length, 0.0);
        for (std::size_t position = 0; position < input.size(); ++position)
            if (input[position] != 0.0f)
                for (std::size_t k = 0; k < irLength && position + k < length; ++k)
                    output[position + k] += static_cast<double> (input[position]) * static_cast<double> (ir[k]);
        return output;
    }

    // IRs, inputs and references are shared by every block size and channel count.
    struct Case
    {
        IrSets irs;
        std::vector<std::vector<float>> input;
        std::vector<std::vector<double>> expected;
        std::size_t length;
    };

    const Case& sharedCase (uint32_t irLength, Signal signal)
    {
        // A null slot marks a case not yet built. Inputs and references for both channels are
        // built regardless of the channel count, and mono cases use channel 0's.
        static std::map<std::pair<uint32_t, Signal>, std::unique_ptr<Case>> cases;
        auto& slot = cases[{ irLength, signal }];
        if (slot == nullptr)
        {
            const std::size_t length = irLength + inputLength;
            slot = std::make_unique<Case> (Case { IrSets (irLength, 11u), {}, {}, length });
            for (size_t c = 0; c < 2; ++c)
            {
                slot->input.push_back (makeInput (signal, static_cast<int> (c)));
                slot->expected.push_back (referenceOutput (slot->input[c], slot->irs.channels[0][c], irLength, length, signal));
            }
        }
        return *slot;
    }

    ConvolutionEngine& sharedEngine()
    {
        // One engine for all cases: each case loads its own IR into it before rendering and calls
        // release after.
        static auto engine = std::make_unique<ConvolutionEngine>();
        return *engine;
    }

    using Params = std::tuple<uint32_t, int, uint32_t, Signal>;  // block size, channels, IR length, input

    class ConvolutionEngineExactness : public testing::TestWithParam<Params>
    {};
}  // namespace

TEST_P (ConvolutionEngineExactness, matchesTheDoublePrecisionReferenceOffline)
{
    // Tuple order is block size, channels, IR length, signal, matching the Combine below.
    const auto [blockSize, channels, irLength, signal] = GetParam();
    const Case& testCase = sharedCase (irLength, signal);

    auto& engine = sharedEngine();
    ASSERT_TRUE (testCase.irs.load (engine, blockSize, static_cast<uint8_t> (channels)));
    engine.setNonRealtime (true);

    // Takes only the first `channels` of the two shared inputs.
    const std::vector<std::vector<float>> input (testCase.input.begin(), testCase.input.begin() + channels);
    const auto output = render (engine, input, testCase.length);
    engine.release();

    for (size_t c = 0; c < static_cast<size_t> (channels); ++c)
        EXPECT_LE (reference::relativeError (output[c], testCase.expected[c], testCase.length), tolerance) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (EveryBlockSize, ConvolutionEngineExactness,
                          testing::Combine (testing::Values (16u, 32u, 64u, 128u, 256u, 512u, 1024u, 2048u, 4096u, 8192u),
                                            testing::Values (1, 2), testing::Values (30000u, 95536u, 263169u),
                                            testing::Values (Signal::impulses, Signal::noise)),
                          [] (const testing::TestParamInfo<Params>& caseInfo)
                          {
                              // Names look like B16_mono_ir30000_noise.
                              return "B" + std::to_string (std::get<0> (caseInfo.param))
                                     + (std::get<1> (caseInfo.param) == 1 ? "_mono" : "_stereo") + "_ir"
                                     + std::to_string (std::get<2> (caseInfo.param))
                                     + (std::get<3> (caseInfo.param) == Signal::noise ? "_noise" : "_impulses");
                          });
