// ostrafen-reverb-profile: what the reverb costs on the audio thread outside its steady work, and
// what it holds. Every session runs in real-time mode, paced at real time, so that the engine's
// workers and the IR updater run as they would in a host. Block costs are the audio thread's own
// CPU time (so that preemption by other processes on a shared machine does not count).
//  1. Per rate (48, 96 kHz) and maximum block (64, 256, 1024): the worst audio-thread block while
//     the settings stay put (the reference), during an IR change, during a jittering block
//     pattern, and in the first blocks after prepare at a new rate; each as a ratio to the
//     reference. Goal: ratios <= 1.5.
//  2. Resident memory per stereo instance (growth of this process's resident set over prepare).
//  3. The IR updater's CPU while the settings stay put. Goal: none.

#include "reverb/ConvolutionReverb.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <ctime>
#include <xmmintrin.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    using Settings = ConvolutionReverb::Settings;

    constexpr double steadySeconds = 5.0;  // as long as an IR change is watched, for a fair worst case
    constexpr double patternSeconds = 2.0;
    constexpr double afterChangeSeconds = 0.3;
    constexpr double afterRateChangeSeconds = 0.5;
    constexpr double longestChangeSeconds = 5.0;
    constexpr int staticIr = 0;
    constexpr int changedIr = 3;
    const int jitterPattern[] = { 512, 300, 212, 1, 511, 512 };
    // MXCSR bits: flush-to-zero (15) and denormals-are-zero (6).
    constexpr unsigned flushToZeroAndDenormalsAreZero = 0x8040;

    double threadCpuNow()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
    }

    // Runs blocks paced at real time and keeps the longest process call.
    struct PacedSession
    {
        ConvolutionReverb& reverb;
        double rate;
        std::vector<float> in[2] { std::vector<float> (8192), std::vector<float> (8192) };
        std::vector<float> out[2] { std::vector<float> (8192), std::vector<float> (8192) };
        Clock::time_point deadline = Clock::now();
        unsigned noise = 1;

        PacedSession (ConvolutionReverb& r, double sampleRate) : reverb (r), rate (sampleRate) {}

        // CPU seconds the process call took on this thread.
        double block (int n, const Settings& settings)
        {
            for (auto& channel : in)
                for (int i = 0; i < n; ++i)
                {
                    noise = noise * 1664525u + 1013904223u;
                    channel[(size_t) i] = (float) (noise >> 8) / 16777216.0f - 0.5f;
                }
            const float* input[2] = { in[0].data(), in[1].data() };
            float* output[2] = { out[0].data(), out[1].data() };
            const double start = threadCpuNow();
            reverb.process (input, output, n, settings);
            const double used = threadCpuNow() - start;
            deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (n / rate));
            std::this_thread::sleep_until (deadline);
            return used;
        }

        double worstOver (double seconds, const std::vector<int>& pattern, const Settings& settings)
        {
            double worst = 0.0;
            const auto samples = (long) (seconds * rate);
            size_t k = 0;
            for (long done = 0; done < samples; done += pattern[k++ % pattern.size()])
                worst = std::max (worst, block (pattern[k % pattern.size()], settings));
            return worst;
        }
    };

    // CPU seconds used so far by this process's threads with the given name.
    double threadCpuSeconds (const std::string& name)
    {
        DIR* tasks = opendir ("/proc/self/task");
        double seconds = 0.0;
        while (auto* entry = tasks != nullptr ? readdir (tasks) : nullptr)
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string base = std::string ("/proc/self/task/") + entry->d_name;
            std::ifstream comm (base + "/comm");
            std::string taskName;
            std::getline (comm, taskName);
            if (taskName != name)
                continue;
            std::ifstream stat (base + "/stat");
            std::string line;
            std::getline (stat, line);
            // After the parenthesised name: state is field 3; utime and stime are 14 and 15.
            const auto rest = line.substr (line.rfind (')') + 2);
            std::vector<std::string> fields;
            size_t start = 0;
            while (start < rest.size())
            {
                const auto end = rest.find (' ', start);
                fields.push_back (rest.substr (start, end - start));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            seconds += (std::stod (fields[11]) + std::stod (fields[12])) / (double) sysconf (_SC_CLK_TCK);
        }
        if (tasks != nullptr)
            closedir (tasks);
        return seconds;
    }

    double residentMegabytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
    }

    std::vector<int> clampedPattern (int maxBlock)
    {
        std::vector<int> pattern;
        for (int n : jitterPattern)
            pattern.push_back (std::min (n, maxBlock));
        return pattern;
    }

    Settings withIr (int ir) { return { 1.0f, 0.0f, 0.0f, ir }; }
}

int main()
{
    // As the processor does (and hosts do): denormals flush to zero on the audio thread.
    _mm_setcsr (_mm_getcsr() | flushToZeroAndDenormalsAreZero);

    std::printf ("Resident memory per stereo instance (resident-set growth over prepare; engines + IR buffers as counted):\n");
    for (double rate : { 48000.0, 96000.0 })
    {
        const double before = residentMegabytes();
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->prepare (rate, 512, 2, withIr (1));
        const double afterPrepare = residentMegabytes();
        std::printf ("  %6.0f Hz: %6.1f MB resident, %6.1f MB counted (goal <= %d MB)\n", rate, afterPrepare - before,
                     (double) reverb->getAllocatedBytes() / (1024.0 * 1024.0), rate > 48000.0 ? 48 : 24);
    }

    const double rates[] = { 48000.0, 96000.0 };
    const int blocks[] = { 64, 256, 1024 };
    double steadyWorst[2][3] {};

    std::printf ("\nWorst audio-thread block (thread CPU time), real time, stereo (ratio to the worst steady block):\n");
    std::printf ("%8s %6s %10s %17s %17s %12s\n", "rate", "block", "steady", "IR change", "block pattern", "updater CPU");
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 3; ++b)
        {
            const double rate = rates[r];
            const int maxBlock = blocks[b];
            auto reverb = std::make_unique<ConvolutionReverb>();
            reverb->prepare (rate, maxBlock, 2, withIr (staticIr));
            PacedSession session (*reverb, rate);

            const double cpuBefore = threadCpuSeconds ("IrUpdater");
            const auto wallStart = Clock::now();
            const double steady = session.worstOver (steadySeconds, { maxBlock }, withIr (staticIr));
            const double wall = std::chrono::duration<double> (Clock::now() - wallStart).count();
            const double updaterShare = (threadCpuSeconds ("IrUpdater") - cpuBefore) / wall;
            steadyWorst[r][b] = steady;

            // An IR change: until its crossfade has ended, and a little after.
            double change = 0.0;
            const auto changeSamples = (long) (longestChangeSeconds * rate);
            for (long done = 0; done < changeSamples; done += maxBlock)
                change = std::max (change, session.block (maxBlock, withIr (changedIr)));
            change = std::max (change, session.worstOver (afterChangeSeconds, { maxBlock }, withIr (changedIr)));

            const double pattern = session.worstOver (patternSeconds, clampedPattern (maxBlock), withIr (changedIr));

            std::printf ("%8.0f %6d %7.1f us %9.1f us %4.2f %9.1f us %4.2f %10.2f %%\n", rate, maxBlock, 1e6 * steady,
                         1e6 * change, change / steady, 1e6 * pattern, pattern / steady, 100.0 * updaterShare);
        }

    std::printf ("\nRate change (prepare again at the other rate, then the first blocks; thread CPU time), real time, stereo:\n");
    std::printf ("%14s %6s %12s %8s\n", "rates", "block", "worst", "ratio");
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 3; ++b)
        {
            const int maxBlock = blocks[b];
            auto reverb = std::make_unique<ConvolutionReverb>();
            reverb->prepare (rates[r], maxBlock, 2, withIr (staticIr));
            {
                PacedSession session (*reverb, rates[r]);
                session.worstOver (0.5, { maxBlock }, withIr (staticIr));
            }
            const int other = 1 - r;
            reverb->prepare (rates[other], maxBlock, 2, withIr (staticIr));
            PacedSession session (*reverb, rates[other]);
            const double worst = session.worstOver (afterRateChangeSeconds, { maxBlock }, withIr (staticIr));
            std::printf ("%6.0f->%6.0f %6d %9.1f us %8.2f\n", rates[r], rates[other], maxBlock, 1e6 * worst,
                         worst / steadyWorst[other][b]);
        }
    return 0;
}
