#include "ReverbTestSupport.h"
#include "ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
    using Settings = ConvolutionReverb::Settings;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

    size_t threadCount()
    {
        return (size_t) thread_start_counter::countLiveThreads();
    }

    void expectPassesThrough (ConvolutionReverb& reverb, const char* what)
    {
        const auto input = stereoNoise (1000, 4);
        const auto output = renderPattern (reverb, input, { 1000 });
        for (int c = 0; c < reverb.getNumChannels(); ++c)
            for (size_t i = 0; i < input[0].size(); ++i)
                ASSERT_EQ (output[(size_t) c][i], input[(size_t) c][i]) << what << ", channel " << c;
    }
}

struct RateCase
{
    const char* name;
    double rate;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.name;
}
class ReverbUnsupportedRate : public testing::TestWithParam<RateCase>
{};

TEST_P (ReverbUnsupportedRate, leavesTheReverbPassingTheInputThrough)
{
    ConvolutionReverb reverb;
    EXPECT_FALSE (reverb.prepare (GetParam().rate, 512, 2, {}));
    EXPECT_FALSE (reverb.isPrepared());
    expectPassesThrough (reverb, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P (Rates, ReverbUnsupportedRate,
                          testing::Values (RateCase { "zero", 0.0 }, RateCase { "negative", -48000.0 },
                                           RateCase { "nan", (double) notANumber }, RateCase { "infinite", (double) infinity },
                                           RateCase { "belowRange", 7999.0 }, RateCase { "aboveRange", 384001.0 }),
                          [] (const testing::TestParamInfo<RateCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReverbLifecycle, passesThroughBeforePrepareAndAfterReleaseAndAcceptsTheRangeEnds)
{
    ConvolutionReverb reverb;
    expectPassesThrough (reverb, "before prepare");  // one channel before any prepare
    for (double rate : { 8000.0, 384000.0 })
    {
        EXPECT_TRUE (reverb.prepare (rate, 512, 2, {})) << rate;
        reverb.release();
        EXPECT_FALSE (reverb.isPrepared());
        expectPassesThrough (reverb, "after release");
    }
}

TEST (ReverbLifecycle, prepareAndReleaseInAnyOrderLeaveAWorkingReverb)
{
    ConvolutionReverb reverb;
    reverb.release();
    EXPECT_TRUE (reverb.prepare (48000.0, 256, 2, {}));
    EXPECT_TRUE (reverb.prepare (96000.0, 1024, 1, {}));
    reverb.release();
    reverb.release();
    EXPECT_FALSE (reverb.prepare (0.0, 1024, 2, {}));
    EXPECT_TRUE (reverb.prepare (44100.0, 300, 2, {}));
    EXPECT_TRUE (reverb.prepare (44100.0, 300, 2, {}));

    std::vector<std::vector<float>> impulse (2, std::vector<float> (4096, 0.0f));
    impulse[0][0] = impulse[1][0] = 1.0f;
    const auto out = renderPattern (reverb, impulse, { 300 });
    double tail = 0.0;
    for (size_t i = 1; i < out[0].size(); ++i)
        tail += std::abs (out[0][i]) + std::abs (out[1][i]);
    EXPECT_GT (tail, 0.0);
}

TEST (ReverbLifecycle, anImpulseInTheFirstBlockAfterPrepareReverberatesAtOnce)
{
    // Reference: the same reverb's playing IR, so the first block must be dry + IR head.
    for (bool offline : { true, false })
    {
        ReverbRig rig (offline, 48000.0, 256, 2, {});
        rig.fill (0.0f);
        rig.in[0][0] = rig.in[1][0] = 1.0f;
        rig.run (256);
        for (int c = 0; c < 2; ++c)
        {
            const float* ir = ReverbAccess::playingSet (*rig.reverb, c);
            float peak = 0.0f;
            for (int i = 0; i < 256; ++i)
                peak = std::max (peak, std::abs (ir[i]));
            ASSERT_GT (peak, 0.0f);
            for (int i = 0; i < 256; ++i)
                ASSERT_NEAR (rig.out[(size_t) c][(size_t) i], (i == 0 ? 1.0f : 0.0f) + ir[i], 1e-5f * peak)
                    << "offline " << offline << ", channel " << c << ", sample " << i;
        }
    }
}

// Each row: hostile settings and the clean settings they must act as.
struct HostileCase
{
    const char* name;
    Settings hostile, clean;
};
// Test listings and failures name the case instead of dumping its bytes.
[[maybe_unused]] void PrintTo (const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}
class ReverbHostileSettings : public testing::TestWithParam<HostileCase>
{};

TEST_P (ReverbHostileSettings, actAsTheNearestEndOrTheDefault)
{
    const auto& row = GetParam();
    const auto input = stereoNoise (48000, 5);
    ReverbRig hostile (true, 48000.0, 512, 2, row.hostile);
    ReverbRig clean (true, 48000.0, 512, 2, row.clean);
    const auto a = renderPattern (*hostile.reverb, input, { 512 }, row.hostile);
    const auto b = renderPattern (*clean.reverb, input, { 512 }, row.clean);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < input[0].size(); ++i)
            ASSERT_EQ (a[(size_t) c][i], b[(size_t) c][i]) << "channel " << c << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (NonFiniteAndOutOfRange, ReverbHostileSettings,
                          testing::Values (HostileCase { "nanDecay", { notANumber, 0.0f, 0.0f, 0 }, { 1.0f, 0.0f, 0.0f, 0 } },
                                           HostileCase { "infiniteDecay", { -infinity, 0.0f, 0.0f, 0 }, { 0.0f, 0.0f, 0.0f, 0 } },
                                           HostileCase { "nanColor", { 0.5f, notANumber, 0.0f, 1 }, { 0.5f, 0.0f, 0.0f, 1 } },
                                           HostileCase { "infiniteColor", { 0.5f, infinity, 0.0f, 1 }, { 0.5f, 1.0f, 0.0f, 1 } },
                                           HostileCase { "nanDryWet", { 0.5f, 0.0f, notANumber, 2 }, { 0.5f, 0.0f, 0.0f, 2 } },
                                           HostileCase { "infiniteDryWet", { 0.5f, 0.0f, -infinity, 2 }, { 0.5f, 0.0f, -1.0f, 2 } },
                                           HostileCase { "hugeValues", { 7.0f, -9.0f, 3.0f, INT_MAX }, { 1.0f, -1.0f, 1.0f, 5 } },
                                           HostileCase { "negativeIndex", { 0.2f, 0.3f, 0.1f, INT_MIN }, { 0.2f, 0.3f, 0.1f, 0 } }),
                          [] (const testing::TestParamInfo<HostileCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ReverbLifecycle, nonFiniteSamplesActAsSilence)
{
    auto dirty = stereoNoise (24000, 6);
    auto silenced = dirty;
    const float hostile[] = { notANumber, infinity, -infinity };
    for (size_t i = 0; i < dirty[0].size(); i += 997)
    {
        dirty[i % 2][i] = hostile[(i / 997) % 3];
        silenced[i % 2][i] = 0.0f;
    }
    ReverbRig a (true, 48000.0, 512, 2, {});
    ReverbRig b (true, 48000.0, 512, 2, {});
    const auto outA = renderPattern (*a.reverb, dirty, { 512 });
    const auto outB = renderPattern (*b.reverb, silenced, { 512 });
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < dirty[0].size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (outA[(size_t) c][i]));
            ASSERT_EQ (outA[(size_t) c][i], outB[(size_t) c][i]) << "channel " << c << ", sample " << i;
        }
}

TEST (ReverbLifecycle, heldMemoryStaysWithinTheGoals)
{
    // The goals per instance, with the longest venue playing.
    constexpr int longestVenue = 1;
    const struct
    {
        double rate;
        size_t limit;
    } cases[] = { { 48000.0, 16u << 20 }, { 96000.0, 32u << 20 } };
    for (const auto& c : cases)
    {
        ConvolutionReverb reverb;
        ASSERT_TRUE (reverb.prepare (c.rate, 512, 2, { 1.0f, 0.0f, 0.0f, longestVenue }));
        EXPECT_LE (reverb.getAllocatedBytes(), c.limit) << c.rate;
        // Sized for the rate: double the rate, roughly double the memory.
        EXPECT_GT (reverb.getAllocatedBytes(), c.limit / 4) << c.rate;
    }
}

// Once a reverb has settled (no change under way, nothing left to build) it holds what a reverb
// freshly prepared with its settings holds: one IR set and one source, each sized for the IR that
// plays, whatever played before. Venues longer and shorter than the first, reversed, and a user IR,
// at the venues' own rate (read in place) and at another (converted).
TEST (ReverbLifecycle, onceSettledAReverbHoldsWhatAFreshOneWithItsSettingsHolds)
{
    constexpr int n = 2048;
    auto userIr = std::make_shared<UserIr>();
    userIr->sampleRate = 48000.0;
    userIr->numChannels = 2;
    const auto samples = stereoNoise (60000, 8);
    for (int c = 0; c < 2; ++c)
        userIr->channels[(size_t) c] = samples[(size_t) c];

    const struct
    {
        const char* name;
        Settings settings;
    } steps[] = {
        { "the longest venue", { 1.0f, 0.0f, 0.0f, 1 } },
        { "the shortest venue, reversed", { 1.0f, 0.0f, 0.0f, 5, 0.0f, true } },
        { "a user IR", { 1.0f, 0.0f, 0.0f, 5, 0.0f, false, 1 } },
    };
    for (const double rate : { 48000.0, 96000.0 })
    {
        // Mono: the sizes per channel are what is pinned, at half the cost.
        ReverbRig rig (true, rate, n, 1, {});
        rig.reverb->setUserIr (userIr);
        ConvolutionReverb fresh;
        std::vector<size_t> held;
        for (const auto& step : steps)
        {
            rig.fill (0.0f);
            for (int block = 0; block < 4000 && (block == 0 || ! ReverbAccess::settled (*rig.reverb)); ++block)
                rig.run (n, step.settings);
            ASSERT_TRUE (ReverbAccess::settled (*rig.reverb)) << step.name;

            // Prepared afresh (again: the heap's memory is warm by then).
            fresh.setUserIr (userIr);
            ASSERT_TRUE (fresh.prepare (rate, n, 1, step.settings));
            EXPECT_EQ (rig.reverb->getAllocatedBytes(), fresh.getAllocatedBytes()) << step.name << " at " << rate;
            held.push_back (rig.reverb->getAllocatedBytes());
            // At their own rate, venues and the user IR are read where they are: no copy.
            if (rate == userIr->sampleRate)
            {
                EXPECT_EQ (rig.reverb->getHeapUse().irSources, 0u) << step.name;
            }
        }
        EXPECT_LT (held[1], held[0]) << "the shortest venue holds less than the longest, at " << rate;
    }
}

TEST (ReverbLifecycle, destroyingWithoutReleaseStopsEveryThread)
{
    // A host may delete an instance that it never released; nothing may keep running. One
    // round first, so that threads a sanitizer runtime starts on demand exist before counting.
    const auto runOnce = []
    {
        ReverbRig rig (false, 48000.0, 32, 2, {});
        rig.run (32);
        rig.run (32, { 0.5f, 0.0f, 0.0f, 1 });
        return threadCount();
    };
    runOnce();
    const auto before = static_cast<size_t> (thread_start_counter::settledLiveThreads());
    for (int round = 0; round < 3; ++round)
    {
        EXPECT_GT (runOnce(), before + 1);  // the updater and the engines' workers
        EXPECT_EQ (static_cast<size_t> (thread_start_counter::settledLiveThreads()), before);
    }
}
