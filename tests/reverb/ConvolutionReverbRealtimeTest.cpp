#include "AllocationCounter.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

TEST (ReverbRealtime, processAllocatesNothingOutsideAReconfiguringBlock)
{
    for (int n : { 16, 256, 4096 })
    {
        ReverbRig rig (false);
        std::mt19937 random (3);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        rig.run (true, 48000.0, n); // reconfigures: may allocate (rate conversion, thread start)

        for (int block = 0; block < 200; ++block)
        {
            for (auto& channel : rig.in)
                for (int i = 0; i < n; ++i)
                    channel[(size_t) i] = uniform (random);
            const float sweep = (float) block / 200.0f;
            allocation_counter::start();
            rig.run (true, 48000.0, n, sweep, 2.0f * sweep - 1.0f, 1.0f - 2.0f * sweep);
            ASSERT_EQ (allocation_counter::stop(), 0) << "block size " << n << ", block " << block;
        }
    }
}

TEST (ReverbRealtime, aPacedSessionSweepingAllFourParametersStaysFinite)
{
    // Real-time mode, paced at real time: worker threads and the updater run concurrently with
    // the audio thread (the ThreadSanitizer build checks this for races).
    constexpr int n = 256;
    constexpr double rate = 48000.0;
    ReverbRig rig (false);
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
        rig.run (true, rate, n, phase, std::sin (6.0f * phase), std::cos (5.0f * phase), ir);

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
