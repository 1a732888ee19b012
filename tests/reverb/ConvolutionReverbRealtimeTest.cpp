#include "AllocationCounter.h"
#include "Eventually.h"
#include "ReverbTestSupport.h"
#include "ThreadStartCounter.h"
#include "engine/DspThreadTestAccess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    // Runs one block counting the audio thread's allocations, thread starts and wake-up system
    // calls (one at most: the workers and the updater pass the others on).
    void runCounted (ReverbRig& rig, int n, const Settings& settings, const char* phase, int block)
    {
        const uint64_t wakeCalls = DspThreadTestAccess::wakeCallsMadeHere();
        allocation_counter::start();
        thread_start_counter::start();
        rig.run (n, settings);
        const long threads = thread_start_counter::stop();
        const long allocations = allocation_counter::stop();
        ASSERT_EQ (allocations, 0) << phase << ", block " << block;
        ASSERT_EQ (threads, 0) << phase << ", block " << block;
        ASSERT_LE (DspThreadTestAccess::wakeCallsMadeHere() - wakeCalls, 1u) << phase << ", block " << block;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (rig.out[(size_t) c][(size_t) i])) << phase << ", block " << block;
    }
}

TEST (ReverbRealtime, neitherIrChangesNorParameterSweepsAllocateStartThreadsOrMakeMoreThanOneWakeUpCall)
{
    for (int n : { 16, 300, 4096 })
    {
        ReverbRig rig (false, 44100.0, n, 2, {});
        std::mt19937 random (3);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        int block = 0;
        const auto fillNoise = [&]
        {
            for (auto& channel : rig.in)
                for (int i = 0; i < n; ++i)
                    channel[(size_t) i] = uniform (random);
        };

        for (; block < 100; ++block)
        {
            fillNoise();
            const float sweep = (float) block / 100.0f;
            runCounted (rig, n, { sweep, 2.0f * sweep - 1.0f, 1.0f - 2.0f * sweep, 0 }, "sweep", block);
        }
        for (int ir : { 3, 5 })
        {
            // Paced loosely, so that the updater gets to build the IR while blocks go on.
            for (int start = block; block < start + 20000 && (block == start || ReverbAccess::changeUnderWay (*rig.reverb)); ++block)
            {
                fillNoise();
                runCounted (rig, n, { 1.0f, 0.0f, 0.0f, ir }, "IR change", block);
                std::this_thread::sleep_for (std::chrono::microseconds (50));
            }
            EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), ir) << "block length " << n;
        }
    }
}

TEST (ReverbRealtime, aPacedSessionSweepingAllFourParametersStaysFinite)
{
    // Real-time mode, paced at real time: worker threads and the updater run concurrently with
    // the audio thread (the ThreadSanitizer build checks this for races).
    constexpr int n = 256;
    constexpr double rate = 48000.0;
    ReverbRig rig (false, rate, n, 2, {});
    const auto blockDuration = std::chrono::duration<double> (n / rate);
    auto deadline = std::chrono::steady_clock::now();
    float peak = 0.0f;

    const int blocks = (int) (1.5 * rate / n);
    for (int block = 0; block < blocks; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                rig.in[(size_t) c][(size_t) i] = (block * n + i) % 4800 == 0 ? 1.0f : 0.0f;

        const float phase = (float) block / (float) blocks;
        const int ir = block < blocks / 3 ? 0 : (block < 2 * blocks / 3 ? 3 : 5);
        rig.run (n, { phase, std::sin (6.0f * phase), std::cos (5.0f * phase), ir });

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
            {
                ASSERT_TRUE (std::isfinite (rig.out[(size_t) c][(size_t) i]));
                peak = std::max (peak, std::abs (rig.out[(size_t) c][(size_t) i]));
            }

        deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
        std::this_thread::sleep_until (deadline);
    }
    EXPECT_GT (peak, 0.0f);
    EXPECT_LT (peak, 20.0f);
}

namespace
{
    // Holds the updater inside each rebuild until a thread started by openSoon lets it go, so
    // that prepare and release always meet a rebuild that is running.
    struct RebuildInProgress
    {
        std::atomic<int> entered { 0 };
        std::atomic<int> opened { 0 };

        static void hold (void* context)
        {
            auto& self = *static_cast<RebuildInProgress*> (context);
            const int rebuild = self.entered.fetch_add (1) + 1;
            while (self.opened.load() < rebuild)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        bool waitUntilEntered (int count) const
        {
            for (int i = 0; i < 20000 && entered.load() < count; ++i)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            return entered.load() >= count;
        }

        // Lets the rebuild held now go a little later.
        std::thread openSoon()
        {
            return std::thread (
                [this]
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (50));
                    opened.fetch_add (1);
                });
        }
    };
}

TEST (ReverbRealtime, prepareAgainOrReleaseWhileARebuildRunsIsSafe)
{
    RebuildInProgress rebuild;
    ReverbRig rig (false, 48000.0, 256, 2, {});
    ReverbAccess::setRebuildHook (*rig.reverb, &RebuildInProgress::hold, &rebuild);

    // A decay change sets off a rebuild; prepare meets it at another rate and channel count and
    // goes on only once it has finished.
    rig.run (256, { 0.2f, 0.0f, 0.0f, 0 });
    ASSERT_TRUE (rebuild.waitUntilEntered (1));
    auto opener = rebuild.openSoon();
    const bool prepared = rig.reverb->prepare (96000.0, 512, 1, { 0.2f, 0.0f, 0.0f, 2 });
    const int openedAtPrepare = rebuild.opened.load();
    opener.join();
    ASSERT_TRUE (prepared);
    EXPECT_EQ (openedAtPrepare, 1) << "prepare went on while the rebuild ran";
    for (int block = 0; block < 50; ++block)
        rig.run (512, { 0.2f, 0.0f, 0.0f, 2 });
    EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), 2);

    // Again, then release meets it.
    rig.run (512, { 0.9f, 0.5f, 0.0f, 2 });
    ASSERT_TRUE (rebuild.waitUntilEntered (2));
    opener = rebuild.openSoon();
    rig.reverb->release();
    const int openedAtRelease = rebuild.opened.load();
    opener.join();
    EXPECT_EQ (openedAtRelease, 2) << "release went on while the rebuild ran";
    EXPECT_FALSE (rig.reverb->isPrepared());
}

// Activated instances that nobody calls cost nothing: none of their threads wakes (no timers, no
// polling), whatever the block length they were prepared for.
TEST (ReverbRealtime, instancesPreparedButNotCalledLeaveEveryThreadAsleep)
{
    constexpr int instances = 8;
    std::vector<std::unique_ptr<ConvolutionReverb>> reverbs;
    std::vector<const DspThread*> threads;
    for (int k = 0; k < instances; ++k)
    {
        reverbs.push_back (std::make_unique<ConvolutionReverb>());
        reverbs.back()->setNonRealtime (false);
        ASSERT_TRUE (reverbs.back()->prepare (48000.0, 64 << (k % 7), 2, Settings {}));
        for (const auto* thread : ReverbAccess::threads (*reverbs.back()))
            threads.push_back (thread);
    }
    for (const auto* thread : threads)
        ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::hasAnnouncedSleep (*thread); }));

    std::vector<uint64_t> wakeUps;
    for (const auto* thread : threads)
        wakeUps.push_back (DspThreadTestAccess::wakeUps (*thread));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    for (size_t k = 0; k < threads.size(); ++k)
        EXPECT_EQ (DspThreadTestAccess::wakeUps (*threads[k]), wakeUps[k]) << threads[k]->getThreadName();
}
