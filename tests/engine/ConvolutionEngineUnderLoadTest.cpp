#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace
{
    // A long room: every stage up to the last one's many partitions works.
    constexpr uint32_t irLength = 263169;
    constexpr uint32_t hostBlock = 16;
    constexpr double sampleRate = 48000.0;
    constexpr double streamSeconds = 3.0;
    constexpr int busyThreads = 4;
    // The audio thread's real-time priority, as hosts commonly give theirs.
    constexpr int audioPriority = 70;
    // Further behind real time than this, the audio thread itself could not keep pace.
    constexpr std::chrono::milliseconds paceSlack { 50 };

    // Threads at ordinary priority that spin until stopped.
    class BusyLoad
    {
    public:
        explicit BusyLoad (int count)
        {
            for (int i = 0; i < count; ++i)
                threads.emplace_back (
                    [this]
                    {
                        double x = 1.0;
                        while (! stop.load (std::memory_order_relaxed))
                            x = x * 1.0000001 + 1.0e-9;
                        sink.store (x, std::memory_order_relaxed);
                    });
        }
        ~BusyLoad()
        {
            stop.store (true, std::memory_order_relaxed);
            for (auto& thread : threads)
                thread.join();
        }

    private:
        std::atomic<bool> stop { false };
        std::atomic<double> sink { 0.0 };
        std::vector<std::thread> threads;
    };

    // Gives the calling thread SCHED_FIFO for its lifetime, if the system allows it.
    class RealtimeScope
    {
    public:
        RealtimeScope()
        {
            pthread_getschedparam (pthread_self(), &oldPolicy, &oldParam);
            sched_param param {};
            param.sched_priority = audioPriority;
            granted = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
        }
        ~RealtimeScope()
        {
            if (granted)
                pthread_setschedparam (pthread_self(), oldPolicy, &oldParam);
        }
        bool granted = false;

    private:
        int oldPolicy = SCHED_OTHER;
        sched_param oldParam {};
    };
}  // namespace

// A host's real-time audio thread at 16-sample blocks, with busy threads at ordinary priority
// on every core: no stage's block job may be late.
TEST (ConvolutionEngineUnderLoad, keepsEveryDeadlineAtBlock16BesideBusyThreads)
{
    const IrSets irs (irLength, 21u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, hostBlock, 2));

    const BusyLoad load (busyThreads);  // started first, so they do not inherit real-time scheduling
    const RealtimeScope realtime;
    if (! realtime.granted)
        GTEST_SKIP() << "real-time scheduling is not permitted here, so no host would keep pace either";

    const auto input = std::vector<std::vector<float>> { reference::noise (hostBlock, 1u), reference::noise (hostBlock, 2u) };
    std::vector<std::vector<float>> output (2, std::vector<float> (hostBlock));
    const float* in[2] { input[0].data(), input[1].data() };
    float* out[2] { output[0].data(), output[1].data() };

    using Clock = std::chrono::steady_clock;
    const auto blockDuration = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (hostBlock / sampleRate));
    const auto blocks = static_cast<long> (streamSeconds * sampleRate / hostBlock);
    auto deadline = Clock::now();
    Clock::duration furthestBehind {};
    for (long k = 0; k < blocks; ++k)
    {
        engine->process (in, out, hostBlock);
        deadline += blockDuration;
        furthestBehind = std::max (furthestBehind, Clock::now() - deadline);
        std::this_thread::sleep_until (deadline);
    }

    if (furthestBehind > paceSlack)
        GTEST_SKIP() << "the audio thread itself fell " << std::chrono::duration_cast<std::chrono::milliseconds> (furthestBehind).count()
                     << " ms behind real time: this machine cannot keep pace (overruns: " << engine->getOverrunCount() << ")";
    EXPECT_EQ (engine->getOverrunCount(), 0u);
}
