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

    // Runs one block counting the audio thread's allocations and thread starts.
    void runCounted (ReverbRig& rig, int n, const Settings& settings, const char* phase, int block)
    {
        allocation_counter::start();
        thread_start_counter::start();
        rig.run (n, settings);
        const long threads = thread_start_counter::stop();
        const long allocations = allocation_counter::stop();
        ASSERT_EQ (allocations, 0) << phase << ", block " << block;
        ASSERT_EQ (threads, 0) << phase << ", block " << block;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                ASSERT_TRUE (std::isfinite (rig.out[(size_t) c][(size_t) i])) << phase << ", block " << block;
    }
}

TEST (ReverbRealtime, neitherIrChangesNorParameterSweepsAllocateOrStartThreadsOnTheAudioThread)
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
    // Holds the updater inside a rebuild until the thread is asked to stop, so that prepare and
    // release always meet a rebuild that is running.
    struct RebuildInProgress
    {
        std::atomic<int> entered { 0 };

        static void hold (void* context)
        {
            static_cast<RebuildInProgress*> (context)->entered.fetch_add (1);
            while (! juce::Thread::currentThreadShouldExit())
                std::this_thread::sleep_for (std::chrono::microseconds (100));
        }

        bool waitUntilEntered (int count) const
        {
            for (int i = 0; i < 20000 && entered.load() < count; ++i)
                std::this_thread::sleep_for (std::chrono::microseconds (100));
            return entered.load() >= count;
        }
    };
}

TEST (ReverbRealtime, prepareAgainOrReleaseWhileARebuildRunsIsSafe)
{
    RebuildInProgress rebuild;
    ReverbRig rig (false, 48000.0, 256, 2, {});
    ReverbAccess::setRebuildHook (*rig.reverb, &RebuildInProgress::hold, &rebuild);

    // A decay change sets off a rebuild (its wake-up waits while the first blocks bring the
    // workers the audio thread's scheduling, one worker a block); prepare meets it at another rate
    // and channel count.
    constexpr int blocksOfIntroduction = 8;
    for (int block = 0; block < blocksOfIntroduction; ++block)
        rig.run (256, { 0.2f, 0.0f, 0.0f, 0 });
    ASSERT_TRUE (rebuild.waitUntilEntered (1));
    ASSERT_TRUE (rig.reverb->prepare (96000.0, 512, 1, { 0.2f, 0.0f, 0.0f, 2 }));
    for (int block = 0; block < 50; ++block)
        rig.run (512, { 0.2f, 0.0f, 0.0f, 2 });
    EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), 2);

    // Again, then release meets it.
    rig.run (512, { 0.9f, 0.5f, 0.0f, 2 });
    ASSERT_TRUE (rebuild.waitUntilEntered (2));
    rig.reverb->release();
    EXPECT_FALSE (rig.reverb->isPrepared());
}

// A host that plays right after prepare (a rate change while playing) gets a first block that
// tells every worker of the playing engine its schedule without a wake-up system call: prepare
// has roused them. At block 1024 the first block also issues the first job of the stage of that
// block, which its worker, told to expect it now, picks up without the call too.
TEST (ReverbRealtime, theFirstBlockAfterPrepareWakesNoWorkerByTheSystemCall)
{
    for (const int maxBlock : { 64, 256, 1024 })
    {
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->setNonRealtime (false);
        // Long enough for the slowest instrumented build to reach the first block.
        ReverbAccess::setPreparedLookWindow (*reverb, std::chrono::seconds (10));
        ASSERT_TRUE (reverb->prepare (48000.0, maxBlock, 2, Settings {}));

        const auto& engine = ReverbAccess::playingEngine (*reverb);
        const auto workers = ConvolutionEngineTestAccess::workers (engine);
        ASSERT_GE (workers.size(), 3u) << "block " << maxBlock;
        std::vector<uint64_t> calls;
        for (const auto* worker : workers)
        {
            ASSERT_TRUE (eventually ([&] { return DspThreadTestAccess::isDozing (*worker); })) << "block " << maxBlock;
            calls.push_back (DspThreadTestAccess::futexWakeCalls (*worker));
        }

        std::vector<float> in (static_cast<size_t> (maxBlock), 0.25f), out0 (in.size()), out1 (in.size());
        const float* input[2] = { in.data(), in.data() };
        float* output[2] = { out0.data(), out1.data() };
        reverb->process (input, output, maxBlock, Settings {});

        EXPECT_FALSE (engine.wakesAWorkerForTheCallerNext()) << "block " << maxBlock << ": workers are left to wake";
        for (size_t k = 0; k < workers.size(); ++k)
            EXPECT_EQ (DspThreadTestAccess::futexWakeCalls (*workers[k]), calls[k])
                << "block " << maxBlock << ": worker " << k << " was woken by the system call";
        reverb->release();
    }
}
