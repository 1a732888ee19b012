// ostrafen-pool-profile: what a low-priority audio thread does to a real-time one through the
// workers the engines share. One engine is played from a SCHED_FIFO thread, another from a nice-19
// thread (a host's preview or render thread), both in real time (each call paced to its block's
// duration at 48 kHz), beside busy threads at nice 0 that stand for the rest of the machine. Prints
// the real-time engine's overruns and its worst call. Needs the right to SCHED_FIFO (root, or
// RLIMIT_RTPRIO); says so and exits 3 without it.
//
//   ostrafen-pool-profile [--seconds S] [--load N] [--alone]   (--help says more)

#include "ToolOptions.h"
#include "engine/ConvolutionEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

namespace
{
    // A 128-sample call at 48 kHz lasts 128 / 48000 ≈ 2.67 ms. This is the deadline each real-time
    // call is compared against.
    constexpr double sampleRate = 48000.0;
    constexpr uint32_t irLength = 3 * 48000;  // 3 s: reaches every threaded stage
    constexpr uint32_t block = 128;           // both hosts' calls
    constexpr int fifoPriority = 70;          // a typical audio thread's
    constexpr int lowNiceLevel = 19;          // a preview or render thread's

    // worstMs is the longest single process call in milliseconds. overruns is the change in the
    // engine's own overrun count over one play.
    struct Stats
    {
        uint64_t calls = 0, overruns = 0;
        double worstMs = 0.0;
    };

    // An engine with a decaying-noise IR, ready to play in real time.
    struct Instance
    {
        // The order is needed: prepare, then buffer sizing, prepareIrSet, setIr, and only then the
        // switch to real-time mode.
        explicit Instance (unsigned seed)
        {
            engine.prepare (block, 2, irLength, block);
            // The buffer may be longer than irLength. assign fills it with zeros, so only the
            // first irLength samples carry the IR.
            const size_t length = engine.getIrSetBufferLength (irLength);
            std::mt19937 random (seed);
            std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
            for (auto& channel : irChannels)
            {
                channel.assign (length, 0.0f);
                for (uint32_t i = 0; i < irLength; ++i)
                    channel[i] = noise (random) * std::exp (-6.9f * static_cast<float> (i) / static_cast<float> (irLength));
            }
            float* set[2] = { irChannels[0].data(), irChannels[1].data() };
            engine.prepareIrSet (set, irLength);
            const float* constSet[2] = { set[0], set[1] };
            engine.setIr (constSet, nullptr, irLength);
            engine.setNonRealtime (false);
            // One block of quiet noise is generated once and fed again on every call.
            for (auto& channel : input)
            {
                channel.resize (block);
                for (auto& sample : channel)
                    sample = noise (random) * 0.1f;
            }
            for (auto& channel : output)
                channel.resize (block);
        }

        // Plays calls paced at the block's duration until `running` falls.
        Stats play (const std::atomic<bool>& running)
        {
            Stats stats;
            // 1e9 * 128 / 48000 gives a period of 2,666,666 ns.
            const auto period = std::chrono::nanoseconds (static_cast<long long> (1.0e9 * block / sampleRate));
            const uint64_t overrunsBefore = engine.getOverrunCount();
            auto next = std::chrono::steady_clock::now();
            const float* in[2] = { input[0].data(), input[1].data() };
            float* out[2] = { output[0].data(), output[1].data() };
            while (running.load())
            {
                const auto start = std::chrono::steady_clock::now();
                engine.process (in, out, block);
                // Times only the process call, not the sleep.
                const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
                stats.worstMs = std::max (stats.worstMs, ms);
                ++stats.calls;
                // Deadlines advance from the previous deadline rather than from now, so pacing
                // does not drift. After a slow call, sleep_until returns at once and the following
                // calls run back to back until they catch up.
                next += period;
                std::this_thread::sleep_until (next);
            }
            // Counting from the value at the start excludes overruns from before this play.
            stats.overruns = engine.getOverrunCount() - overrunsBefore;
            return stats;
        }

        ConvolutionEngine engine;
        std::vector<float> irChannels[2];
        std::vector<float> input[2], output[2];
    };

    void spin (const std::atomic<bool>& running, std::atomic<uint64_t>& sink)
    {
        // Sets the calling thread to nice 0, which sets the load threads apart from the nice-19
        // instance.
        setpriority (PRIO_PROCESS, 0, 0);
        uint64_t x = 1;
        while (running.load (std::memory_order_relaxed))
            for (int i = 0; i < 100000; ++i)
                x = x * 6364136223846793005ull + 1442695040888963407ull;
        // Adding x into the shared sink gives the loop's work an observable result.
        sink += x;
    }
}  // namespace

namespace
{
    constexpr double defaultSeconds = 5.0, minimumSeconds = 1.0, maximumSeconds = 600.0;
    constexpr long defaultLoad = 2, maximumLoad = 64;

    const ToolOptions::OptionTable optionTable { "ostrafen-pool-profile",
                                                 "usage: ostrafen-pool-profile [--seconds S] [--load N] [--alone]\n"
                                                 "  --seconds S   how long both instances play, 1 ... 600 s (default 5)\n"
                                                 "  --load N      busy threads at nice 0 beside them, 0 ... 64 (default 2)\n"
                                                 "  --alone       the FIFO instance without the nice-19 one\n"
                                                 "A FIFO instance's overruns and worst call while a nice-19 thread plays another\n"
                                                 "instance on the shared workers. Needs SCHED_FIFO (exit 3 without it).\n",
                                                 { "--seconds", "--load" },
                                                 { "--alone" } };

    // Reads the command line; an exit status when the program is to end at once.
    std::optional<int> parse (int argc, char** argv, double& seconds, int& loadThreads, bool& alone)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        if (const auto text = parsed.line->value ("--seconds"))
        {
            const auto given = ToolOptions::decimal (*text, minimumSeconds, maximumSeconds);
            // Out-of-range or unparsable input is reported through badValue, whose status ends the
            // program.
            if (! given)
                return ToolOptions::badValue (optionTable, "--seconds", *text, "seconds 1 ... 600");
            seconds = *given;
        }
        if (const auto text = parsed.line->value ("--load"))
        {
            const auto count = ToolOptions::wholeNumber (*text, 0, maximumLoad);
            if (! count)
                return ToolOptions::badValue (optionTable, "--load", *text, "a whole number 0 ... 64");
            loadThreads = static_cast<int> (*count);
        }
        alone = parsed.line->has ("--alone");
        return std::nullopt;
    }
}  // namespace

int main (int argc, char** argv)
{
    double seconds = defaultSeconds;
    int loadThreads = static_cast<int> (defaultLoad);
    bool alone = false;
    if (const auto exitStatus = parse (argc, argv, seconds, loadThreads, alone))
        return *exitStatus;

    // Different seeds give the two engines different IRs and inputs.
    Instance realtime (1u), low (2u);
    std::atomic<bool> running { true };
    std::atomic<uint64_t> sink { 0 };
    std::vector<std::thread> load;
    for (int i = 0; i < loadThreads; ++i)
        load.emplace_back (spin, std::cref (running), std::ref (sink));

    Stats realtimeStats, lowStats;
    bool fifo = false;
    std::thread realtimeThread (
        [&]
        {
            sched_param param {};
            param.sched_priority = fifoPriority;
            // The thread asks for SCHED_FIFO for itself. If refused, it plays nothing, and main
            // still waits the full duration before reporting.
            fifo = pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
            if (fifo)
                realtimeStats = realtime.play (running);
        });
    std::thread lowThread;
    // Under --alone no low-priority thread starts, and lowThread stays unjoinable.
    if (! alone)
        lowThread = std::thread (
            [&]
            {
                setpriority (PRIO_PROCESS, 0, lowNiceLevel);
                lowStats = low.play (running);
            });

    // Both instances and the load run for the whole duration. The flag then ends each play loop
    // after its current call and sleep.
    std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
    running = false;
    // Joining makes the threads' writes to fifo and the stats visible before they are read below.
    realtimeThread.join();
    if (lowThread.joinable())
        lowThread.join();
    for (auto& thread : load)
        thread.join();

    // Exit 3 means the real-time thread was refused SCHED_FIFO, whatever the other threads did.
    if (! fifo)
    {
        std::fprintf (stderr, "ostrafen-pool-profile: SCHED_FIFO refused: run as root or raise RLIMIT_RTPRIO\n");
        return 3;
    }
    // The block's own duration is printed beside the worst call so the two can be compared.
    std::printf ("FIFO %d instance: %llu calls of %u, %llu overruns, worst call %.2f ms (block lasts %.2f ms)\n", fifoPriority,
                 static_cast<unsigned long long> (realtimeStats.calls), block, static_cast<unsigned long long> (realtimeStats.overruns),
                 realtimeStats.worstMs, 1000.0 * block / sampleRate);
    if (! alone)
        std::printf ("nice %d instance: %llu calls, %llu overruns, worst call %.2f ms\n", lowNiceLevel,
                     static_cast<unsigned long long> (lowStats.calls), static_cast<unsigned long long> (lowStats.overruns),
                     lowStats.worstMs);
    return 0;
}
