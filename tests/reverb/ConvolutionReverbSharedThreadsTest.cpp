#include "ChildProcess.h"
#include "ReverbTestSupport.h"
#include "ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Every reverb of the process shares the IR builder and the engines' workers: the threads stay
// few however many instances a session holds, and each instance sounds as it would alone.
namespace
{
    using Settings = ConvolutionReverb::Settings;

    // A session's instances: stereo at 48 kHz with a buffer of 128.
    std::unique_ptr<ConvolutionReverb> sessionInstance()
    {
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->setNonRealtime (false);
        EXPECT_TRUE (reverb->prepare (48000.0, 128, 2, Settings {}));
        return reverb;
    }

    // An offline render whose settings change half-way: a new venue, then a reshape.
    std::vector<std::vector<float>> renderWithChanges (ConvolutionReverb& reverb, unsigned seed)
    {
        constexpr std::size_t length = 48 * 512;
        const auto input = stereoNoise (length, seed);
        std::vector<std::vector<float>> output (2, std::vector<float> (length));
        for (std::size_t position = 0; position < length; position += 512)
        {
            const Settings settings { position < length / 2 ? 1.0f : 0.4f, 0.0f, 0.5f, position < length / 3 ? 0 : 3 };
            const float* in[2] = { input[0].data() + position, input[1].data() + position };
            float* out[2] = { output[0].data() + position, output[1].data() + position };
            reverb.process (in, out, 512, settings);
        }
        return output;
    }

    std::unique_ptr<ConvolutionReverb> offlineInstance()
    {
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->setNonRealtime (true);
        EXPECT_TRUE (reverb->prepare (48000.0, 512, 2, Settings {}));
        return reverb;
    }

    float worstDifference (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
    {
        float worst = 0.0f;
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < expected[c].size(); ++i)
                worst = std::max (worst, std::abs (actual[c][i] - expected[c][i]));
        return worst / peakOf (expected);
    }

    void expectSame (const std::vector<std::vector<float>>& actual, const std::vector<std::vector<float>>& expected)
    {
        const float peak = peakOf (expected);
        ASSERT_GT (peak, 0.0f);
        for (std::size_t c = 0; c < 2; ++c)
        {
            float worst = 0.0f;
            for (std::size_t i = 0; i < expected[c].size(); ++i)
                worst = std::max (worst, std::abs (actual[c][i] - expected[c][i]));
            EXPECT_LE (worst / peak, 1.0e-6f) << "channel " << c;
        }
    }
}  // namespace

// 16 instances of a session use at most 8 threads together, and 32 no more than 16; they end
// with the last instance, whatever the order of release.
TEST (ReverbSharedThreads, sixteenInstancesUseAtMostEightThreadsAndMoreAddNone)
{
    constexpr int mostThreads = 8;
    sessionInstance();  // threads a sanitizer runtime starts on demand exist before counting
    const int before = thread_start_counter::settledLiveThreads();

    std::vector<std::unique_ptr<ConvolutionReverb>> reverbs;
    for (int k = 0; k < 16; ++k)
        reverbs.push_back (sessionInstance());
    const int sixteen = thread_start_counter::settledLiveThreads() - before;
    EXPECT_GT (sixteen, 1);  // the builder and the workers run
    EXPECT_LE (sixteen, mostThreads);

    for (int k = 0; k < 16; ++k)
        reverbs.push_back (sessionInstance());
    EXPECT_EQ (thread_start_counter::settledLiveThreads() - before, sixteen);

    for (std::size_t k : { 3u, 30u, 0u, 17u })
        reverbs[k].reset();
    EXPECT_EQ (thread_start_counter::settledLiveThreads() - before, sixteen);
    reverbs.clear();
    EXPECT_EQ (thread_start_counter::settledLiveThreads(), before);
}

// Offline, each instance waits for its own IR builds on the shared builder: renders on two
// threads at once equal the renders made alone.
TEST (ReverbSharedThreads, offlineRendersOnTwoThreadsAtOnceEqualRendersAlone)
{
    const auto aloneFirst = renderWithChanges (*offlineInstance(), 1u);
    const auto aloneSecond = renderWithChanges (*offlineInstance(), 2u);

    auto first = offlineInstance();
    auto second = offlineInstance();
    std::vector<std::vector<float>> togetherSecond;
    std::thread other ([&] { togetherSecond = renderWithChanges (*second, 2u); });
    const auto togetherFirst = renderWithChanges (*first, 1u);
    other.join();

    expectSame (togetherFirst, aloneFirst);
    expectSame (togetherSecond, aloneSecond);
}

// A forked child has no IR builder: a reverb prepared before the fork and one prepared in the
// child render offline with their IR changes built on the calling thread, exactly as alone, then
// release, and the child exits, within the time limit.
TEST (ReverbSharedThreads, aForkedChildRendersReleasesAndExitsWithoutTheBuilder)
{
    const auto expected = renderWithChanges (*offlineInstance(), 1u);
    auto preparedBefore = offlineInstance();

    const int status = runInForkedChild (
        [&]
        {
            const auto before = renderWithChanges (*preparedBefore, 1u);
            preparedBefore->release();
            auto preparedInChild = offlineInstance();
            const auto inChild = renderWithChanges (*preparedInChild, 1u);
            preparedInChild->release();
            return worstDifference (before, expected) <= 1.0e-6f && worstDifference (inChild, expected) <= 1.0e-6f ? 0 : 2;
        },
        std::chrono::seconds (30));

    EXPECT_EQ (status, 0) << "-1: the child hung or crashed; 2: it rendered differently";
}
