#include "EngineHarness.h"
#include "EngineTestAccess.h"

#include <gtest/gtest.h>

// IR set changes: from the crossfade on, the new set sounds over the whole input history, at
// every kind of head and stage and in every call pattern; renders are the same in real time and
// offline.
namespace
{
    // IR of 60,000 samples: the last stage holds two partitions.
    constexpr uint32_t irLength = 60000;
    constexpr uint32_t lastStageBlock = ConvolutionEngine::tailPartitionSize;
    constexpr uint32_t fadeLength = 1440;  // 30 ms at 48 kHz

    std::vector<std::vector<float>> noiseInput (std::size_t length, unsigned seed)
    {
        return { reference::noise (length, seed), reference::noise (length, seed + 1) };
    }

    // Where a change asked for before the call at `first` starts: the next internal block.
    std::size_t changeStart (std::size_t first, uint32_t internalBlock)
    {
        return (first + internalBlock - 1) / internalBlock * internalBlock;
    }

    struct ChangeCase
    {
        uint32_t internalBlock;
        const char* patternName;
        std::vector<uint32_t> calls;
        bool fromNullSet;
        uint32_t requestShift = 0;  // samples added to the usual request point
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const ChangeCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << ", " << c.patternName << (c.fromNullSet ? ", from the null set" : "");
        if (c.requestShift != 0)
            *os << ", asked for " << c.requestShift << " samples later";
    }

    class ConvolutionEngineIrChange : public testing::TestWithParam<ChangeCase>
    {};
}  // namespace

// Asked for off every stage's grid (the longest stage is half-way through a block whose jobs have
// run): the output is the old set's until the crossfade, the equal-power mix of both sets'
// convolutions of the whole input during it, and the new set's after it.
TEST_P (ConvolutionEngineIrChange, theNewSetSoundsOverTheWholeInputFromTheCrossfadeOn)
{
    const auto& param = GetParam();
    const uint32_t blockSize = param.internalBlock;
    const IrSets irs (irLength, 5u);
    const std::size_t requestAt = lastStageBlock + lastStageBlock / 2 + 777 + param.requestShift;
    const std::size_t length = requestAt + 2 * blockSize + 24000;
    const auto input = noiseInput (length, 31u);

    // The longest call declared as a host would: stages shorter than it run inline.
    const uint32_t longestCall = param.calls.empty() ? 0 : *std::max_element (param.calls.begin(), param.calls.end());
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (engine->prepare (blockSize, 2, irs.capacity, longestCall));
    const auto* sets = irs.laidOutFor (*engine);
    ASSERT_TRUE (engine->setIr (param.fromNullSet ? nullptr : sets->set0, sets->set1, irLength));
    engine->setNonRealtime (true);

    std::size_t start = 0, selectedFrom = 0;
    const auto output = render (*engine, input, length, param.calls,
                                [&] (std::size_t first, uint32_t count)
                                {
                                    if (selectedFrom == 0 && engine->getSelectedIrSet() == 1)
                                        selectedFrom = first;
                                    if (start == 0 && first + count > requestAt)
                                    {
                                        engine->requestIrSet (1, fadeLength);
                                        start = changeStart (first, blockSize);
                                    }
                                });
    const std::size_t fadeStart = start + ConvolutionEngineTestAccess::changeLeadSamples (*engine);
    engine->release();

    const auto expected = crossfaded (renderSet (irs, param.fromNullSet ? -1 : 0, blockSize, input, length),
                                      renderSet (irs, 1, blockSize, input, length), fadeStart, fadeLength);
    ASSERT_LT (fadeStart + fadeLength + 2000, length);
    EXPECT_GT (selectedFrom, fadeStart + fadeLength) << "the old set was given up before the crossfade ended";
    for (size_t c = 0; c < 2; ++c)
        EXPECT_LE (relativeDifference (output[c], expected[c]), 1.0e-5) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P (HeadKindsAndPatterns, ConvolutionEngineIrChange,
                          testing::Values (ChangeCase { 16, "steady", {}, false }, ChangeCase { 64, "steady", {}, false },
                                           ChangeCase { 128, "steady", {}, false }, ChangeCase { 256, "steady", {}, false },
                                           ChangeCase { 1024, "steady", {}, false }, ChangeCase { 8192, "steady", {}, false },
                                           ChangeCase { 16, "hostMix", { 512, 300, 212, 1, 511, 512 }, false },
                                           ChangeCase { 256, "hostMix", { 512, 300, 212, 1, 511, 512 }, true },
                                           ChangeCase { 1024, "primes", { 7, 13, 31, 127, 257, 509, 2 }, false },
                                           // The inline stage of 512 spreads its jobs over four internal blocks, and
                                           // the change starts with one of them part-way.
                                           ChangeCase { 128, "calls960", { 960, 600, 333, 1 }, false },
                                           // Calls of 640 start the change at each internal block of
                                           // the inline 512 stage's spread job in turn (the 3rd, 0th,
                                           // 1st and 2nd of its four): at the 0th, the job of the
                                           // block just completed has transformed nothing yet, and
                                           // the recomputation must run it first.
                                           ChangeCase { 128, "calls640", { 640 }, false, 0 },
                                           ChangeCase { 128, "calls640", { 640 }, false, 640 },
                                           ChangeCase { 128, "calls640", { 640 }, false, 1280 },
                                           ChangeCase { 128, "calls640", { 640 }, false, 1920 }, ChangeCase { 64, "steady", {}, true }),
                          [] (const testing::TestParamInfo<ChangeCase>& caseInfo)
                          {
                              return "B" + std::to_string (caseInfo.param.internalBlock) + "_" + caseInfo.param.patternName
                                     + (caseInfo.param.fromNullSet ? "_fromNull" : "")
                                     + (caseInfo.param.requestShift != 0 ? "_later" + std::to_string (caseInfo.param.requestShift) : "");
                          });

namespace
{
    struct ChangeDuringChangeCase
    {
        uint32_t internalBlock;
        bool realtime;
    };
    [[maybe_unused]] void PrintTo (const ChangeDuringChangeCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << (c.realtime ? ", real time" : ", offline");
    }

    class ConvolutionEngineChangeDuringChange : public testing::TestWithParam<ChangeDuringChangeCase>
    {};
}  // namespace

// A change asked for while one is under way (here: back to the first set during the lead) waits
// for it: the first one ends on the second set, then the first set comes back in. At an internal
// block of 16 in real time (the workers finishing between calls) the second change starts while
// the inline stages' spread jobs, begun with both sets, are still part-way.
TEST_P (ConvolutionEngineChangeDuringChange, followsIt)
{
    const uint32_t blockSize = GetParam().internalBlock;
    const bool realtime = GetParam().realtime;
    const IrSets irs (irLength, 6u);
    const std::size_t requestAt = 40000;
    const std::size_t length = requestAt + 30000;
    const auto input = noiseInput (length, 41u);

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, blockSize, 2));
    engine->setNonRealtime (! realtime);
    const std::size_t lead = ConvolutionEngineTestAccess::changeLeadSamples (*engine);

    std::size_t start = 0;
    bool second = false;
    const auto output = render (*engine, input, length, {},
                                [&] (std::size_t first, uint32_t)
                                {
                                    if (realtime)
                                        ConvolutionEngineTestAccess::waitUntilIdle (*engine);
                                    if (start == 0 && first >= requestAt)
                                    {
                                        engine->requestIrSet (1, fadeLength);
                                        start = first;
                                    }
                                    else if (start != 0 && ! second && first >= start + lead / 2)
                                    {
                                        engine->requestIrSet (0, fadeLength);
                                        second = true;
                                    }
                                });
    EXPECT_EQ (engine->getSelectedIrSet(), 0);
    EXPECT_FALSE (engine->isChangingIrSet());
    engine->release();

    const auto first = renderSet (irs, 0, blockSize, input, length);
    const auto next = renderSet (irs, 1, blockSize, input, length);
    const std::size_t firstFadeEnd = start + lead + fadeLength;
    const std::size_t secondFadeEnd = firstFadeEnd + 2 * blockSize + lead + fadeLength;
    ASSERT_LT (secondFadeEnd, length);
    for (size_t c = 0; c < 2; ++c)
    {
        const auto slice = [] (const std::vector<float>& v, std::size_t from, std::size_t to)
        { return std::vector<float> (v.begin() + static_cast<std::ptrdiff_t> (from), v.begin() + static_cast<std::ptrdiff_t> (to)); };
        EXPECT_LE (
            relativeDifference (slice (output[c], firstFadeEnd, firstFadeEnd + lead), slice (next[c], firstFadeEnd, firstFadeEnd + lead)),
            1.0e-5)
            << "channel " << c << ": the first change did not end on the second set";
        EXPECT_LE (relativeDifference (slice (output[c], secondFadeEnd, length), slice (first[c], secondFadeEnd, length)), 1.0e-5)
            << "channel " << c << ": the first set did not come back";
    }
}

INSTANTIATE_TEST_SUITE_P (InternalBlocks, ConvolutionEngineChangeDuringChange,
                          testing::Values (ChangeDuringChangeCase { 16, true }, ChangeDuringChangeCase { 256, false }),
                          [] (const testing::TestParamInfo<ChangeDuringChangeCase>& caseInfo) {
                              return "B" + std::to_string (caseInfo.param.internalBlock)
                                     + (caseInfo.param.realtime ? "_realtime" : "_offline");
                          });

namespace
{
    class ConvolutionEngineChangesInRealTime : public testing::TestWithParam<uint32_t>
    {};
}  // namespace

// In real time the workers recompute a change and run the jobs; whoever runs them, the render is
// the offline one bit for bit, over calls that are not powers of two and changes back and forth
// (at an internal block of 64, calls that end inside the inline stages' spread jobs).
TEST_P (ConvolutionEngineChangesInRealTime, renderTheSameChangesAsOffline)
{
    const uint32_t blockSize = GetParam();
    const IrSets irs (irLength, 7u);
    const std::size_t length = 5 * lastStageBlock;
    const auto input = noiseInput (length, 51u);
    const std::vector<uint32_t> calls { 600, 333, 960, 1 };

    const auto renderIn = [&] (bool offline)
    {
        auto engine = std::make_unique<ConvolutionEngine>();
        EXPECT_TRUE (engine->prepare (blockSize, 2, irs.capacity, 960));
        const auto* sets = irs.laidOutFor (*engine);
        engine->setIr (sets->set0, sets->set1, irLength);
        engine->setNonRealtime (offline);
        std::size_t next = 20000;
        uint8_t set = 0;
        return render (*engine, input, length, calls,
                       [&] (std::size_t first, uint32_t)
                       {
                           if (first >= next)
                           {
                               set ^= 1;
                               engine->requestIrSet (set, fadeLength);
                               next += 9000;
                           }
                       });
    };
    EXPECT_EQ (renderIn (false), renderIn (true));
}

INSTANTIATE_TEST_SUITE_P (InternalBlocks, ConvolutionEngineChangesInRealTime, testing::Values (64u, 512u),
                          [] (const testing::TestParamInfo<uint32_t>& caseInfo) { return "B" + std::to_string (caseInfo.param); });
