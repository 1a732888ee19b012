#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

// Matrix IR sets (two inputs, two outputs, four IRs: output o = input 0 * IR[o] + input 1 *
// IR[2 + o]): the sum of the four convolutions at every kind of head and stage, and changes
// between a diagonal (stereo) set and a matrix set in both directions.
namespace
{
    // Reaches the delayed stages up to 8192 samples (threaded ones among them) but not the last
    // stage, which a matrix set forms as every other stage does.
    constexpr uint32_t irLength = 20000;
    constexpr uint32_t fadeLength = 1440;
    constexpr std::size_t noiseLength = 1500;  // dense input first, then sparse impulses
    constexpr std::size_t inputLength = 12000;
    constexpr std::size_t outputLength = inputLength + irLength;

    // IR channels of a set in an engine's layout, made by prepareIrSet.
    struct LaidOutSet
    {
        std::array<std::vector<float>, ConvolutionEngineTestAccess::matrixIrChannels> buffers;
        std::array<const float*, ConvolutionEngineTestAccess::matrixIrChannels> channels {};
    };

    std::unique_ptr<LaidOutSet> layOut (const ConvolutionEngine& engine, const std::vector<std::vector<float>>& timeDomain)
    {
        auto set = std::make_unique<LaidOutSet>();
        std::array<float*, ConvolutionEngineTestAccess::matrixIrChannels> writable {};
        for (size_t c = 0; c < timeDomain.size(); ++c)
        {
            set->buffers[c].assign (engine.getIrSetBufferLength (irLength), 0.0f);
            std::copy (timeDomain[c].begin(), timeDomain[c].begin() + irLength, set->buffers[c].begin());
            writable[c] = set->buffers[c].data();
            set->channels[c] = writable[c];
        }
        if (! engine.prepareIrSet (writable.data(), irLength, static_cast<uint8_t> (timeDomain.size())))
            return nullptr;
        return set;
    }

    // The four paths (LL, LR, RL, RR), and the diagonal set of two other IRs.
    struct Paths
    {
        std::vector<std::vector<float>> matrix, diagonal;
        Paths()
        {
            for (unsigned c = 0; c < 4; ++c)
                matrix.push_back (reference::decayingNoiseIr (irLength, irLength, 300u + c));
            for (unsigned c = 0; c < 2; ++c)
                diagonal.push_back (reference::decayingNoiseIr (irLength, irLength, 400u + c));
        }
    };
    const Paths& paths()
    {
        static const Paths shared;
        return shared;
    }

    // Noise, then impulses of different heights off every stage's grid, not alike on both sides.
    std::vector<std::vector<float>> makeInput()
    {
        std::vector<std::vector<float>> input;
        for (unsigned c = 0; c < 2; ++c)
        {
            auto channel = reference::noise (inputLength, 90u + c);
            std::fill (channel.begin() + noiseLength, channel.end(), 0.0f);
            const std::size_t offset = c == 0 ? 0 : 777;
            for (std::size_t position : { 1601u, 2050u, 4097u, 6000u, 8191u, 9003u })
                channel[(position + offset) % inputLength] = c == 0 ? 0.7f : -0.4f;
            input.push_back (std::move (channel));
        }
        return input;
    }

    // The direct time-domain sum of the four convolutions, in double precision.
    std::vector<std::vector<double>> directReference (const std::vector<std::vector<float>>& input)
    {
        std::vector<std::vector<double>> output (2, std::vector<double> (outputLength, 0.0));
        const auto& matrix = paths().matrix;
        for (std::size_t from = 0; from < 2; ++from)
            for (std::size_t n = 0; n < inputLength; ++n)
            {
                const double x = input[from][n];
                if (x == 0.0)
                    continue;
                for (std::size_t to = 0; to < 2; ++to)
                {
                    const auto& h = matrix[2 * from + to];
                    double* y = output[to].data() + n;
                    for (std::size_t k = 0; k < irLength && n + k < outputLength; ++k)
                        y[k] += x * static_cast<double> (h[k]);
                }
            }
        return output;
    }

    struct MatrixCase
    {
        uint32_t internalBlock;
        const char* patternName;
        std::vector<uint32_t> calls;  // empty: the internal block
    };
    [[maybe_unused]] void PrintTo (const MatrixCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.patternName;
    }

    uint32_t longestOf (const std::vector<uint32_t>& calls, uint32_t internalBlock)
    {
        return calls.empty() ? internalBlock : *std::max_element (calls.begin(), calls.end());
    }

    class ConvolutionEngineMatrixSet : public testing::TestWithParam<MatrixCase>
    {};
}  // namespace

TEST_P (ConvolutionEngineMatrixSet, eachOutputIsTheSumOfItsTwoPathsConvolutions)
{
    const auto& param = GetParam();
    static const auto input = makeInput();
    static const auto expected = directReference (input);

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (engine->prepare (param.internalBlock, 2, irLength, longestOf (param.calls, param.internalBlock)));
    const auto set = layOut (*engine, paths().matrix);
    ASSERT_NE (set, nullptr);
    ASSERT_TRUE (engine->setIr (set->channels.data(), nullptr, irLength, ConvolutionEngineTestAccess::matrixIrChannels));
    engine->setNonRealtime (true);
    const auto output = render (*engine, input, outputLength, param.calls);
    engine->release();

    for (size_t c = 0; c < 2; ++c)
        EXPECT_LE (reference::relativeError (output[c], expected[c], outputLength), 1.0e-5) << "output " << c;
}

INSTANTIATE_TEST_SUITE_P (HeadKindsAndPatterns, ConvolutionEngineMatrixSet,
                          testing::Values (MatrixCase { 16, "steady", {} }, MatrixCase { 64, "hostMix", { 37, 300, 1, 64 } },
                                           MatrixCase { 128, "calls1000", { 1000 } }, MatrixCase { 256, "steady", {} },
                                           MatrixCase { 512, "hostMix", { 100, 412, 1, 511 } }, MatrixCase { 2048, "calls3000", { 3000 } }),
                          [] (const testing::TestParamInfo<MatrixCase>& caseInfo)
                          { return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.patternName; });

// The engine's own checks: a matrix set only in a two-channel engine, with all four channels.
TEST (ConvolutionEngineMatrixSets, areTakenOnlyWithFourChannelsByATwoChannelEngine)
{
    const auto& matrix = paths().matrix;
    ConvolutionEngine mono, stereo;
    ASSERT_TRUE (mono.prepare (256, 1, irLength));
    ASSERT_TRUE (stereo.prepare (256, 2, irLength));
    const auto set = layOut (stereo, matrix);
    ASSERT_NE (set, nullptr);

    EXPECT_EQ (layOut (mono, matrix), nullptr);
    EXPECT_FALSE (mono.setIr (set->channels.data(), nullptr, irLength, ConvolutionEngineTestAccess::matrixIrChannels));
    EXPECT_FALSE (stereo.setIr (set->channels.data(), nullptr, irLength, 3));
    auto missing = set->channels;
    missing[3] = nullptr;
    EXPECT_FALSE (stereo.setIr (missing.data(), nullptr, irLength, ConvolutionEngineTestAccess::matrixIrChannels));
    EXPECT_FALSE (ConvolutionEngineTestAccess::hasIr (stereo));
    EXPECT_TRUE (stereo.setIr (set->channels.data(), nullptr, irLength, ConvolutionEngineTestAccess::matrixIrChannels));
}

namespace
{
    struct ExchangeCase
    {
        uint32_t internalBlock;
        bool fromMatrix;
        std::vector<uint32_t> calls;
    };
    [[maybe_unused]] void PrintTo (const ExchangeCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << (c.fromMatrix ? ", matrix to diagonal" : ", diagonal to matrix");
    }

    class ConvolutionEngineMatrixExchange : public testing::TestWithParam<ExchangeCase>
    {};

    // One engine with the diagonal set as set 0 and the matrix set as set 1 (laid out for it).
    // The engine is destroyed first: its workers may still run jobs that read the sets.
    struct TwoKinds
    {
        std::unique_ptr<LaidOutSet> diagonal, matrix;
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();

        bool prepare (uint32_t internalBlock, uint32_t longestCall)
        {
            if (! engine->prepare (internalBlock, 2, irLength, longestCall))
                return false;
            diagonal = layOut (*engine, paths().diagonal);
            matrix = layOut (*engine, paths().matrix);
            return diagonal != nullptr && matrix != nullptr
                   && engine->setIr (diagonal->channels.data(), matrix->channels.data(), irLength, 2,
                                     ConvolutionEngineTestAccess::matrixIrChannels);
        }
    };

    constexpr uint8_t diagonalSet = 0, matrixSet = 1;

    // The offline output of set `set` of TwoKinds alone.
    std::vector<std::vector<float>> renderAlone (uint8_t set, uint32_t internalBlock, const std::vector<std::vector<float>>& input,
                                                 std::size_t length)
    {
        TwoKinds sets;
        if (! sets.prepare (internalBlock, internalBlock))
            return {};
        const auto* chosen = set == diagonalSet ? sets.diagonal.get() : sets.matrix.get();
        sets.engine->setIr (chosen->channels.data(), chosen->channels.data(), irLength, set == diagonalSet ? 2 : 4,
                            set == diagonalSet ? 2 : 4);
        sets.engine->setNonRealtime (true);
        return render (*sets.engine, input, length);
    }
}  // namespace

// Asked for off every stage's grid: the old kind's output until the crossfade, the equal-power mix
// of both sets' convolutions of the whole input during it, the new kind's after it.
TEST_P (ConvolutionEngineMatrixExchange, theNewKindSoundsOverTheWholeInputFromTheCrossfadeOn)
{
    const auto& param = GetParam();
    const std::size_t requestAt = 9000 + 333;
    const std::size_t length = 26000;
    const std::vector<std::vector<float>> input { reference::noise (length, 61u), reference::noise (length, 62u) };

    TwoKinds sets;
    ASSERT_TRUE (sets.prepare (param.internalBlock, longestOf (param.calls, param.internalBlock)));
    const uint8_t from = param.fromMatrix ? matrixSet : diagonalSet;
    const auto to = static_cast<uint8_t> (1 - from);
    if (from == matrixSet)
    {
        ASSERT_TRUE (sets.engine->setIr (sets.matrix->channels.data(), sets.diagonal->channels.data(), irLength,
                                         ConvolutionEngineTestAccess::matrixIrChannels, 2));
    }
    auto& engine = *sets.engine;
    engine.setNonRealtime (true);

    std::size_t start = 0;
    const auto output = render (engine, input, length, param.calls,
                                [&] (std::size_t first, uint32_t count)
                                {
                                    if (start == 0 && first + count > requestAt)
                                    {
                                        engine.requestIrSet (1, fadeLength);
                                        start = (first + param.internalBlock - 1) / param.internalBlock * param.internalBlock;
                                    }
                                });
    const std::size_t fadeStart = start + ConvolutionEngineTestAccess::changeLeadSamples (engine);
    ASSERT_LT (fadeStart + fadeLength + 2000, length);

    const auto expected = crossfaded (renderAlone (from, param.internalBlock, input, length),
                                      renderAlone (to, param.internalBlock, input, length), fadeStart, fadeLength);
    for (size_t c = 0; c < 2; ++c)
        EXPECT_LE (relativeDifference (output[c], expected[c]), 1.0e-5) << "output " << c;
}

INSTANTIATE_TEST_SUITE_P (BothDirections, ConvolutionEngineMatrixExchange,
                          testing::Values (ExchangeCase { 16, false, {} }, ExchangeCase { 16, true, { 300, 7, 45 } },
                                           ExchangeCase { 256, false, { 100, 412, 1, 511 } }, ExchangeCase { 256, true, {} },
                                           ExchangeCase { 1024, false, {} }, ExchangeCase { 1024, true, { 1500 } }),
                          [] (const testing::TestParamInfo<ExchangeCase>& caseInfo)
                          {
                              return "B" + std::to_string (caseInfo.param.internalBlock)
                                     + (caseInfo.param.fromMatrix ? "_matrixToDiagonal" : "_diagonalToMatrix")
                                     + (caseInfo.param.calls.empty() ? "_steady" : "_hostMix");
                          });

// In real time the workers recompute the changes between the kinds and run the jobs: the render is
// the offline one bit for bit, with changes back and forth and calls that are not powers of two.
TEST (ConvolutionEngineMatrixExchanges, realTimeRendersTheSameChangesAsOffline)
{
    constexpr uint32_t blockSize = 128;
    const std::size_t length = 60000;
    const std::vector<std::vector<float>> input { reference::noise (length, 71u), reference::noise (length, 72u) };
    const std::vector<uint32_t> calls { 600, 333, 960, 1 };

    const auto renderIn = [&] (bool offline)
    {
        TwoKinds sets;
        EXPECT_TRUE (sets.prepare (blockSize, 960));
        auto& engine = *sets.engine;
        engine.setNonRealtime (offline);
        std::size_t next = 7000;
        uint8_t set = diagonalSet;
        return render (engine, input, length, calls,
                       [&] (std::size_t first, uint32_t)
                       {
                           if (first >= next)
                           {
                               set ^= 1;
                               engine.requestIrSet (set, fadeLength);
                               next += 9000;
                           }
                       });
    };
    EXPECT_EQ (renderIn (false), renderIn (true));
}
