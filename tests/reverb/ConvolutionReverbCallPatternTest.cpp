#include "CallerThreads.h"
#include "Eventually.h"
#include "ReverbTestSupport.h"

#include "RandomCallLengths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

// Real time must sound like the offline render of the same calls, whatever the host does: call
// lengths that are not powers of two (maximum = every call), lengths that change every call, bursts
// of calls ahead of real time, calls from a thread pool. Nothing may be dropped: within 1e-5 of
// the peak. The calls come back to back (far ahead of real time) unless a case pauses, so the
// workers get the least time a host could give them.
namespace
{
    using Settings = ConvolutionReverb::Settings;

    constexpr double rate = 48000.0;
    // Past the second block of the last stage (16384 samples), so that every stage plays.
    constexpr size_t streamLength = 60000;
    const Settings fullyWet { 0.9f, 0.1f, 1.0f, 1 };

    enum class Callers
    {
        one,          // every call from the test's thread
        alternating,  // two threads taking turns
        random        // a different one of `threads` threads at random every call
    };

    struct CallPatternCase
    {
        const char* name;
        int maxBlock;
        std::vector<int> lengths;  // cycled
        int burst = 0;             // calls back to back before a pause of their real-time length
        Callers callers = Callers::one;
        std::size_t threads = 1;
    };
    [[maybe_unused]] void PrintTo (const CallPatternCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    // Renders `input` with the case's calls, from the case's threads; returns the output.
    std::vector<std::vector<float>> renderCalls (ConvolutionReverb& reverb, const std::vector<std::vector<float>>& input,
                                                 const CallPatternCase& pattern, CallerThreads* pool)
    {
        std::vector<std::vector<float>> output (2, std::vector<float> (input[0].size()));
        std::mt19937 random (7);
        std::size_t caller = 0;
        std::size_t position = 0;
        std::size_t burstSamples = 0;
        for (std::size_t k = 0; position < streamLength; ++k)
        {
            const auto n = std::min<std::size_t> ((std::size_t) pattern.lengths[k % pattern.lengths.size()], streamLength - position);
            const float* in[2] = { input[0].data() + position, input[1].data() + position };
            float* out[2] = { output[0].data() + position, output[1].data() + position };
            const auto call = [&] { reverb.process (in, out, (int) n, fullyWet); };

            if (pool == nullptr)
                call();
            else
            {
                if (pattern.callers == Callers::alternating)
                    caller = 1 - caller;
                else
                    caller = (caller + 1 + std::uniform_int_distribution<std::size_t> (0, pool->size() - 2) (random)) % pool->size();
                pool->call (caller, call);
            }

            position += n;
            burstSamples += n;
            if (pattern.burst > 0 && (k + 1) % (std::size_t) pattern.burst == 0)
            {
                std::this_thread::sleep_for (std::chrono::microseconds ((long long) (1.0e6 * (double) burstSamples / rate)));
                burstSamples = 0;
            }
        }
        return output;
    }
}  // namespace

class ReverbCallPattern : public testing::TestWithParam<CallPatternCase>
{};

TEST_P (ReverbCallPattern, realTimeEqualsTheOfflineRenderOfTheSameCalls)
{
    const auto& pattern = GetParam();
    const auto input = stereoNoise (streamLength, 21);

    ReverbRig offline (true, rate, pattern.maxBlock, 2, fullyWet);
    const auto expected = renderPattern (*offline.reverb, input, pattern.lengths, fullyWet);

    ReverbRig realtime (false, rate, pattern.maxBlock, 2, fullyWet);
    std::unique_ptr<CallerThreads> pool;
    if (pattern.callers != Callers::one)
        pool = std::make_unique<CallerThreads> (pattern.threads);
    const auto actual = renderCalls (*realtime.reverb, input, pattern, pool.get());

    const float tolerance = 1e-5f * peakOf (expected);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < streamLength; ++i)
            ASSERT_NEAR (actual[(size_t) c][i], expected[(size_t) c][i], tolerance) << "channel " << c << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (
    HostCalls, ReverbCallPattern,
    testing::Values (CallPatternCase { "calls600", 600, { 600 } }, CallPatternCase { "calls882", 882, { 882 } },
                     CallPatternCase { "calls960", 960, { 960 } }, CallPatternCase { "calls1000", 1000, { 1000 } },
                     CallPatternCase { "calls1920", 1920, { 1920 } }, CallPatternCase { "calls3000", 3000, { 3000 } },
                     CallPatternCase { "lengthChangesEveryCall", 2048, randomCallLengths (2048, 3, 331) },
                     CallPatternCase { "burstsOf8Calls512", 512, { 512 }, 8 }, CallPatternCase { "burstsOf8Calls960", 960, { 960 }, 8 },
                     CallPatternCase { "twoThreadsAlternating512", 512, { 512 }, 0, Callers::alternating, 2 },
                     CallPatternCase { "twoThreadsAlternating960", 960, { 960 }, 0, Callers::alternating, 2 },
                     CallPatternCase { "threeThreadsAtRandom", 1000, randomCallLengths (1000, 4, 331), 0, Callers::random, 3 },
                     CallPatternCase { "eightThreadsAtRandom", 256, { 256 }, 0, Callers::random, 8 }),
    [] (const testing::TestParamInfo<CallPatternCase>& caseInfo) { return std::string (caseInfo.param.name); });

namespace
{
    // Settings that change at a call and then stay: a venue change with decay and colour moves, or
    // the moves alone.
    struct ChangeCase
    {
        const char* name;
        Settings after;
        std::size_t threads;
    };
    [[maybe_unused]] void PrintTo (const ChangeCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    constexpr int changeCall = 512;
    constexpr std::size_t changeStart = 12288;  // a quarter of a second in
    // Once both renders have settled on the new settings, the output is compared after an input
    // history longer than the new IR (and its crossfade), over the last compared samples.
    constexpr std::size_t historyAfterSettling = 120000;
    constexpr std::size_t comparedLength = 12000;
    constexpr std::size_t longestStream = 48000 * 20;
}  // namespace

class ReverbChangeFromAThreadPool : public testing::TestWithParam<ChangeCase>
{};

// A host's thread pool calls from another thread every call: changes still come into force. The
// two renders run call for call; until the real-time one has settled, each of its calls waits for
// its updater to finish what it was asked, as the pace of real time would let it.
TEST_P (ReverbChangeFromAThreadPool, comesIntoForceAsInTheOfflineRender)
{
    const auto& test = GetParam();
    const Settings before { 0.9f, 0.1f, 1.0f, 0 };
    const auto input = stereoNoise (longestStream, 31);

    ReverbRig offline (true, rate, changeCall, 2, before);
    ReverbRig realtime (false, rate, changeCall, 2, before);
    CallerThreads pool (test.threads);
    std::mt19937 random (9);
    std::vector<std::vector<float>> expected (2, std::vector<float> (longestStream));
    auto actual = expected;

    std::size_t caller = 0, settledAt = 0, end = 0;
    for (std::size_t position = 0; position + changeCall <= longestStream; position += changeCall)
    {
        const Settings settings = position < changeStart ? before : test.after;
        const float* in[2] = { input[0].data() + position, input[1].data() + position };
        float* expectedOut[2] = { expected[0].data() + position, expected[1].data() + position };
        float* actualOut[2] = { actual[0].data() + position, actual[1].data() + position };
        offline.reverb->process (in, expectedOut, changeCall, settings);

        caller = test.threads == 2
                     ? 1 - caller
                     : (caller + 1 + std::uniform_int_distribution<std::size_t> (0, test.threads - 2) (random)) % test.threads;
        pool.call (caller, [&] { realtime.reverb->process (in, actualOut, changeCall, settings); });

        end = position + changeCall;
        if (position < changeStart)
            continue;
        if (settledAt == 0)
        {
            ASSERT_TRUE (eventually ([&] { return realtime.reverb != nullptr && ReverbAccess::updaterIdle (*realtime.reverb); }));
            if (ReverbAccess::settled (*offline.reverb) && ReverbAccess::settled (*realtime.reverb))
                settledAt = end;
        }
        else if (end >= settledAt + historyAfterSettling + comparedLength)
        {
            break;
        }
    }
    ASSERT_NE (settledAt, 0u) << "the change never came into force: offline settled " << ReverbAccess::settled (*offline.reverb)
                              << ", real time settled " << ReverbAccess::settled (*realtime.reverb);
    ASSERT_GE (end, settledAt + historyAfterSettling + comparedLength);

    EXPECT_EQ (ReverbAccess::playingIr (*realtime.reverb), test.after.irIndex);
    // The two renders start the incoming engine's block clock at different samples, so their
    // float rounding differs at about 1e-5 of the peak; settings not in force differ by percents.
    const float tolerance = 1e-4f * peakOf (expected);
    for (int c = 0; c < 2; ++c)
        for (size_t i = end - comparedLength; i < end; ++i)
            ASSERT_NEAR (actual[(size_t) c][i], expected[(size_t) c][i], tolerance) << "channel " << c << ", sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Changes, ReverbChangeFromAThreadPool,
                          testing::Values (ChangeCase { "venueDecayAndColourTwoThreads", { 0.4f, -0.6f, 1.0f, 5 }, 2 },
                                           ChangeCase { "decayAndColourTwoThreads", { 0.3f, 0.7f, 1.0f, 0 }, 2 },
                                           ChangeCase { "venueDecayAndColourEightThreads", { 0.5f, 0.5f, 1.0f, 5 }, 8 }),
                          [] (const testing::TestParamInfo<ChangeCase>& caseInfo) { return std::string (caseInfo.param.name); });
