// ostrafen-reverb-profile [--rounds N] [--seconds S] [--audio-policy fifo|other] [--memory]: what the reverb
// costs on the audio thread outside its steady work, and what it holds. Every session runs in
// real-time mode, paced at real time, so that the engine's workers and the IR updater run as they
// would in a host; the audio thread runs at SCHED_FIFO 70 as hosts run theirs (when the system
// allows it; `other` keeps it at ordinary priority). Block costs are the audio thread's own CPU
// time (so that preemption by other processes does not count).
//  1. Per rate (48, 96 kHz) and maximum block (64, 256, 1024): the worst audio-thread block while
//     the settings stay put (the reference), during an IR change, during a jittering block
//     pattern, and in the first blocks after prepare at a new rate; each as a ratio to the
//     reference, and the 99.9th percentile block of each window over all rounds (the figure to
//     judge by). Goal: ratios <= 1.5. The two IRs cost different amounts when steady (the one
//     changed to is longer), so each window is set against the steady worst of the IRs it plays:
//     the pattern against the IR changed to, the change against the costlier of the two.
//  2. Resident memory per plug-in instance of a session of 16 stereo processors at 48 and 96 kHz /
//     128 (goal: 16 and 32 MB), with the reverb's and engine's heap by holder (Memory.cpp); the
//     time an IR build takes on the updater; and the threads of a session of 16 stereo instances
//     at 48 kHz / 128, which share the engines' workers and the IR updater (goal: at most 8).
//     --memory prints this part alone.
//  3. The IR updater's CPU while the settings stay put. Goal: none.
// A virtual machine's thread CPU time also counts time its virtual processor was descheduled, so
// a single window's worst block can be several times the real one. Each window is therefore run
// in N rounds (default 9, each S seconds, default 2) on a fresh instance: the figure per window is
// the median of the rounds' worst blocks, which a cost that comes with the window (an IR change,
// a pattern) reaches in every round and a one-off stall of the machine does not. The single worst
// block of all rounds is printed too, beside a fixed workload paced the same way that shows how
// far the machine alone stretches a worst block.

#include "Memory.h"
#include "ToolOptions.h"

#include "reverb/ConvolutionReverb.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xmmintrin.h>

namespace
{
    using Clock = std::chrono::steady_clock;
    using Settings = ConvolutionReverb::Settings;

    // Nine, not five: stalls here come in clusters that have reached three rounds of five.
    constexpr int defaultRounds = 9;
    // Every window (steady, IR change, pattern) is this long, for a fair worst case. An IR change
    // (build, lead, 30 ms fade) ends well within it at every rate measured.
    constexpr double defaultWindowSeconds = 2.0;
    constexpr double beforeRateChangeSeconds = 0.5;
    // Played before the steady window and not counted: the first blocks after prepare (the
    // workers' first wake-ups, cold caches) are the rate-change figure's, not the steady one's.
    constexpr double warmUpSeconds = 0.5;
    constexpr double afterRateChangeSeconds = 0.5;
    // The fixed workload of the noise reference: this many passes over a 4096-float buffer per
    // block (some tens of microseconds, like a steady reverb block), paced at 48 kHz / 256.
    constexpr int noiseWorkPasses = 4;
    constexpr int audioThreadPriority = 70;
    constexpr int noiseBlock = 256;
    constexpr double noiseRate = 48000.0;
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

        // The worst block of the window; every block's cost goes to `costs` when given.
        double worstOver (double seconds, const std::vector<int>& pattern, const Settings& settings, std::vector<double>* costs = nullptr)
        {
            double worst = 0.0;
            const auto samples = (long) (seconds * rate);
            size_t k = 0;
            for (long done = 0; done < samples; done += pattern[k++ % pattern.size()])
            {
                const double used = block (pattern[k % pattern.size()], settings);
                worst = std::max (worst, used);
                if (costs != nullptr)
                    costs->push_back (used);
            }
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

    int liveThreads()
    {
        int count = 0;
        if (DIR* tasks = opendir ("/proc/self/task"))
        {
            while (const dirent* entry = readdir (tasks))
                count += entry->d_name[0] != '.' ? 1 : 0;
            closedir (tasks);
        }
        return count;
    }

    std::vector<int> clampedPattern (int maxBlock)
    {
        std::vector<int> pattern;
        for (int n : jitterPattern)
            pattern.push_back (std::min (n, maxBlock));
        return pattern;
    }

    Settings withIr (int ir)
    {
        return { 1.0f, 0.0f, 0.0f, ir };
    }
}

namespace
{
    struct Options
    {
        int rounds = defaultRounds;
        double windowSeconds = defaultWindowSeconds;
        bool realtimeAudio = true;
        bool memoryOnly = false;
    };

    constexpr long maximumRounds = 100;
    constexpr double minimumWindowSeconds = 0.5, maximumWindowSeconds = 60.0;

    const ToolOptions::OptionTable optionTable {
        "ostrafen-reverb-profile",
        "usage: ostrafen-reverb-profile [--rounds N] [--seconds S] [--audio-policy fifo|other] [--memory]\n"
        "  --rounds N             rounds of each window on fresh instances, 1 ... 100 (default 9)\n"
        "  --seconds S            length of each window, 0.5 ... 60 s (default 2)\n"
        "  --audio-policy fifo|other  the audio thread at SCHED_FIFO 70 (default) or ordinary priority\n"
        "  --memory               print the memory figures alone (about 20 s)\n"
        "The reverb's worst audio-thread blocks during IR changes, varying blocks and rate changes against\n"
        "its steady worst block, the memory per instance, and the IR updater's idle CPU (about seven minutes).\n",
        { "--rounds", "--seconds", "--audio-policy" },
        { "--memory" }
    };

    // Reads the command line into options; an exit status when the program is to end at once
    // (--help, or a bad command line, said in one line).
    std::optional<int> parseOptions (int argc, char** argv, Options& options)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        const auto& line = *parsed.line;
        options.memoryOnly = line.has ("--memory");
        if (const auto text = line.value ("--rounds"))
        {
            const auto rounds = ToolOptions::wholeNumber (*text, 1, maximumRounds);
            if (! rounds)
                return ToolOptions::badValue (optionTable, "--rounds", *text, "a whole number 1 ... 100");
            options.rounds = static_cast<int> (*rounds);
        }
        if (const auto text = line.value ("--seconds"))
        {
            const auto seconds = ToolOptions::decimal (*text, minimumWindowSeconds, maximumWindowSeconds);
            if (! seconds)
                return ToolOptions::badValue (optionTable, "--seconds", *text, "seconds 0.5 ... 60");
            options.windowSeconds = *seconds;
        }
        if (const auto policy = line.value ("--audio-policy"))
        {
            if (*policy != "fifo" && *policy != "other")
                return ToolOptions::badValue (optionTable, "--audio-policy", *policy, "fifo or other");
            options.realtimeAudio = *policy == "fifo";
        }
        return std::nullopt;
    }

    // The calling thread at SCHED_FIFO, as a host's audio thread; false when not permitted.
    bool makeAudioThreadRealtime()
    {
        sched_param param {};
        param.sched_priority = audioThreadPriority;
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
    }

    double largest (const std::vector<double>& values)
    {
        return *std::max_element (values.begin(), values.end());
    }

    // One round's worst blocks of the three windows, on a fresh instance.
    struct Round
    {
        double steady = 0.0, change = 0.0, pattern = 0.0, steadyChanged = 0.0;
        double updaterSeconds = 0.0, wallSeconds = 0.0;
    };

    // Every block's cost per window, pooled over the rounds (for the percentile table).
    struct Pool
    {
        std::vector<double> steady, change, pattern, steadyChanged;
    };

    // The value below which `fraction` of the values lie.
    double percentile (std::vector<double> values, double fraction)
    {
        std::sort (values.begin(), values.end());
        const auto index = (size_t) std::min<double> ((double) values.size() - 1.0, fraction * (double) values.size());
        return values[index];
    }

    Round measureRound (double rate, int maxBlock, double windowSeconds, Pool& pool)
    {
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->prepare (rate, maxBlock, 2, withIr (staticIr));
        PacedSession session (*reverb, rate);
        Round round;
        session.worstOver (warmUpSeconds, { maxBlock }, withIr (staticIr));

        const double cpuBefore = threadCpuSeconds ("IrUpdater");
        const auto wallStart = Clock::now();
        round.steady = session.worstOver (windowSeconds, { maxBlock }, withIr (staticIr), &pool.steady);
        round.wallSeconds = std::chrono::duration<double> (Clock::now() - wallStart).count();
        round.updaterSeconds = threadCpuSeconds ("IrUpdater") - cpuBefore;

        // An IR change from the window's first block on: build, settle, crossfade and after.
        round.change = session.worstOver (windowSeconds, { maxBlock }, withIr (changedIr), &pool.change);
        round.pattern = session.worstOver (windowSeconds, clampedPattern (maxBlock), withIr (changedIr), &pool.pattern);
        round.steadyChanged = session.worstOver (windowSeconds, { maxBlock }, withIr (changedIr), &pool.steadyChanged);
        return round;
    }

    double rateChangeWorst (double from, double to, int maxBlock, double windowSeconds)
    {
        auto reverb = std::make_unique<ConvolutionReverb>();
        reverb->prepare (from, maxBlock, 2, withIr (staticIr));
        {
            PacedSession session (*reverb, from);
            session.worstOver (beforeRateChangeSeconds, { maxBlock }, withIr (staticIr));
        }
        reverb->prepare (to, maxBlock, 2, withIr (staticIr));
        PacedSession session (*reverb, to);
        return session.worstOver (std::min (afterRateChangeSeconds, windowSeconds), { maxBlock }, withIr (staticIr));
    }

    // A fixed workload paced like a reverb session: its worst block against its median shows what
    // the machine alone does to a worst block. Returns { median block, median of round worsts,
    // worst of all rounds }.
    std::array<double, 3> machineNoise (int rounds, double windowSeconds)
    {
        std::vector<float> buffer (4096, 1.0f);
        volatile float sink = 0.0f;
        std::vector<double> all, worsts;
        for (int r = 0; r < rounds; ++r)
        {
            auto deadline = Clock::now();
            double worst = 0.0;
            for (long done = 0; done < (long) (windowSeconds * noiseRate); done += noiseBlock)
            {
                const double start = threadCpuNow();
                float sum = 0.0f;
                for (int pass = 0; pass < noiseWorkPasses; ++pass)
                    for (float x : buffer)
                        sum += x * 0.5f;
                sink = sink + sum;
                const double used = threadCpuNow() - start;
                all.push_back (used);
                worst = std::max (worst, used);
                deadline += std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (noiseBlock / noiseRate));
                std::this_thread::sleep_until (deadline);
            }
            worsts.push_back (worst);
        }
        return { median (all), median (worsts), largest (worsts) };
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (const auto exitStatus = parseOptions (argc, argv, options))
        return *exitStatus;

    // The processors of the memory figures run with the framework initialised, as in a host.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // As the processor does (and hosts do): denormals flush to zero on the audio thread.
    _mm_setcsr (_mm_getcsr() | flushToZeroAndDenormalsAreZero);

    const bool realtime = options.realtimeAudio && makeAudioThreadRealtime();
    std::printf ("Audio thread: %s\n\n", realtime                ? "SCHED_FIFO 70"
                                         : options.realtimeAudio ? "ordinary priority (real-time scheduling not permitted)"
                                                                 : "ordinary priority (--audio-policy other)");
    printInstanceMemory();
    printBuildTimes();
    {
        constexpr int sessionInstances = 16;
        constexpr int mostSessionThreads = 8;
        const int threadsBefore = liveThreads();
        std::vector<std::unique_ptr<ConvolutionReverb>> session;
        for (int k = 0; k < sessionInstances; ++k)
        {
            session.push_back (std::make_unique<ConvolutionReverb>());
            session.back()->prepare (48000.0, 128, 2, withIr (k % IrCatalogue::numEntries));
        }
        std::printf ("\nThreads: %d reverbs at 48 kHz / 128 start %d threads in all (goal <= %d)\n", sessionInstances,
                     liveThreads() - threadsBefore, mostSessionThreads);
    }
    if (options.memoryOnly)
        return 0;

    const auto noise = machineNoise (options.rounds, options.windowSeconds);
    std::printf ("\nMachine noise: a fixed workload of %.1f us per block (median), paced at %.0f Hz / %d, has a worst block\n"
                 "of %.1f us (%.2f x) as the median of %d rounds of %.1f s, and %.1f us (%.2f x) as the worst of all rounds.\n",
                 1e6 * noise[0], noiseRate, noiseBlock, 1e6 * noise[1], noise[1] / noise[0], options.rounds, options.windowSeconds,
                 1e6 * noise[2], noise[2] / noise[0]);

    const double rates[] = { 48000.0, 96000.0 };
    const int blocks[] = { 64, 256, 1024 };
    double steadyWorst[2][3] {};

    std::printf ("\nWorst audio-thread block (thread CPU time), real time, stereo; median of %d rounds of %.1f s per\n"
                 "window, then the worst block of all rounds. Steady with IR %d, then a change to IR %d, a block pattern\n"
                 "and steady with IR %d; the change as a ratio to the costlier steady IR, the pattern to IR %d's\n"
                 "(goal: ratios <= 1.5):\n",
                 options.rounds, options.windowSeconds, staticIr + 1, changedIr + 1, changedIr + 1, changedIr + 1);
    std::printf ("%6s %5s | %9s %9s %16s %16s | %9s %9s %16s %16s | %8s\n", "rate", "block", "steady A", "steady B", "IR change",
                 "block pattern", "steady A", "steady B", "IR change", "block pattern", "updater");
    Pool pools[2][3];
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 3; ++b)
        {
            std::vector<double> steady, steadyChanged, change, pattern;
            double updaterSeconds = 0.0, wallSeconds = 0.0;
            for (int k = 0; k < options.rounds; ++k)
            {
                const Round round = measureRound (rates[r], blocks[b], options.windowSeconds, pools[r][b]);
                steady.push_back (round.steady);
                steadyChanged.push_back (round.steadyChanged);
                change.push_back (round.change);
                pattern.push_back (round.pattern);
                updaterSeconds += round.updaterSeconds;
                wallSeconds += round.wallSeconds;
            }
            const double s = median (steady), sB = median (steadyChanged), c = median (change), p = median (pattern);
            const double sMax = largest (steady), sBMax = largest (steadyChanged), cMax = largest (change), pMax = largest (pattern);
            steadyWorst[r][b] = s;
            std::printf ("%6.0f %5d | %6.1f us %6.1f us %8.1f us %5.2f %8.1f us %5.2f | %6.1f us %6.1f us %8.1f us %5.2f %8.1f us "
                         "%5.2f | %6.2f %%\n",
                         rates[r], blocks[b], 1e6 * s, 1e6 * sB, 1e6 * c, c / std::max (s, sB), 1e6 * p, p / sB, 1e6 * sMax, 1e6 * sBMax,
                         1e6 * cMax, cMax / std::max (sMax, sBMax), 1e6 * pMax, pMax / sBMax, 100.0 * updaterSeconds / wallSeconds);
        }

    // A window's single worst block is often the machine's; the 99.9th percentile of all its
    // blocks over the rounds is what the window itself costs.
    std::printf ("\n99.9th percentile audio-thread block of each window, all rounds pooled; the change and the pattern as\n"
                 "ratios as above (goal: ratios <= 1.5):\n");
    std::printf ("%6s %5s | %9s %9s %16s %16s\n", "rate", "block", "steady A", "steady B", "IR change", "block pattern");
    constexpr double judged = 0.999;
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 3; ++b)
        {
            const Pool& pool = pools[r][b];
            const double s = percentile (pool.steady, judged), sB = percentile (pool.steadyChanged, judged);
            const double c = percentile (pool.change, judged), p = percentile (pool.pattern, judged);
            std::printf ("%6.0f %5d | %6.1f us %6.1f us %8.1f us %5.2f %8.1f us %5.2f\n", rates[r], blocks[b], 1e6 * s, 1e6 * sB, 1e6 * c,
                         c / std::max (s, sB), 1e6 * p, p / sB);
        }

    std::printf ("\nRate change (prepare again at the other rate, then %.1f s; thread CPU time), real time, stereo;\n"
                 "median of %d rounds, ratio to steady A above at the new rate, then the worst of all rounds:\n",
                 std::min (afterRateChangeSeconds, options.windowSeconds), options.rounds);
    std::printf ("%14s %6s %12s %8s %12s %8s\n", "rates", "block", "worst", "ratio", "all rounds", "ratio");
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 3; ++b)
        {
            const int other = 1 - r;
            std::vector<double> worsts;
            for (int k = 0; k < options.rounds; ++k)
                worsts.push_back (rateChangeWorst (rates[r], rates[other], blocks[b], options.windowSeconds));
            const double m = median (worsts), w = largest (worsts);
            std::printf ("%6.0f->%6.0f %6d %9.1f us %8.2f %9.1f us %8.2f\n", rates[r], rates[other], blocks[b], 1e6 * m,
                         m / steadyWorst[other][b], 1e6 * w, w / steadyWorst[other][b]);
        }
    return 0;
}
