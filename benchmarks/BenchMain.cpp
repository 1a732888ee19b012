// ostrafen-bench: this engine side by side with zita-convolver and juce::dsp::Convolution on a
// stereo IR of 263,169 samples at 48 kHz, host blocks 32 ... 4096, in a loop paced at real time.
//
//   ostrafen-bench [--quick] [--csv] [--block N]... [--load N] [--audio-policy fifo|other]
//       paced comparison. --quick: 2.25 s of audio per run (10 s otherwise); --block: only these block sizes;
//       --load: N busy threads (SCHED_OTHER, nice 0) spin during every paced run, not during the
//       offline checks; --audio-policy: the benchmark's audio thread runs at SCHED_FIFO 70 (fifo,
//       the default; ordinary priority with a note when the system refuses it) or at ordinary
//       priority (other); --instances N: N instances of each engine on the one audio thread, one
//       after the other in every call, as a host plays N plug-ins (block 128 unless --block is
//       given; no call-pattern rows), with the threads and resident memory they add.
//   ostrafen-bench --micro [gbench args]  unpaced per-call cost of this engine (Google Benchmark)
//
// For every engine and block size: an offline run checks the output against a double-precision
// reference (figures of a peer that fails it are not reported); then a run paced at real time
// measures the audio thread's time per block (median, p99, max, as a share of the block's
// duration; after a warm-up of 0.75 s, the same for every engine), the CPU time of all threads per
// second of audio (warm-up included), and the blocks whose background work was late (for this
// engine: jobs its workers had not finished when due, which the audio thread then ran or waited
// for; nothing is dropped, so the paced error stays at the check's). A peer whose paced run fails
// the check (its error above the tolerance, or late blocks while none of its threads ran) is
// marked in the table with the reason and left out of the ratios. The last rows run this
// engine under host call patterns: "ostrafen-varying" on an internal block of 256 with calls of
// 512, 300, 212, 1, 511 and 512 samples repeated (times per cycle of those six calls, as shares of
// the cycle's duration); "ostrafen-960" with calls of 960 (internal block 512); "ostrafen-bursts8"
// with bursts of 8 calls of 512 back to back, paced per burst; "ostrafen-2threads" with calls of
// 512 from two threads taking turns. The engine's heap size for the IR goes to stderr.
//
// Each block's "floor" is the CPU share uniformly partitioned FFT convolution would need at this
// machine's measured FFT speed (FftFloor.h); after the table, ratios of this engine against
// zita-convolver and against that floor.
//
// The peers' background threads: this engine's FFT-stage workers follow the audio thread's
// scheduling (SCHED_FIFO just below it, shorter partitions higher, when it is real-time; ordinary
// scheduling at or below its nice level otherwise). zita-convolver's workers follow it too: with
// SCHED_FIFO in force, start_process gets SCHED_FIFO and the audio thread's priority, as the
// library is meant to run beside a real-time audio thread, and it places every worker below that
// priority (69, 67, 65, 63 at block 64); otherwise they run SCHED_OTHER at nice 0.
// juce::dsp::Convolution convolves on the audio thread only; its IR loader thread is idle while
// measured.
//
// The readable report ends with what waking a sleeping worker costs the audio thread on this
// machine (WakeCost.h): at small blocks both this engine and zita-convolver pay one such wake-up
// every few blocks, which sets much of their p99.

#include "../tests/support/CallerThreads.h"
#include "BackgroundLoad.h"
#include "BenchPeers.h"
#include "BenchReport.h"
#include "FftFloor.h"
#include "ReferenceConvolution.h"
#include "ToolOptions.h"
#include "WakeCost.h"

#include "engine/ConvolutionEngine.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <optional>
#include <pthread.h>
#include <time.h>

namespace
{
    constexpr double sampleRate = benchSampleRate;
    constexpr uint32_t irLength = 263169;
    // The first part of each paced run is not timed per block: every engine starts its threads' work
    // there (first wake-ups, first jobs of each partition level), which is not the steady state that
    // p50, p99 and max describe. It covers two periods of the longest partition level (16,384 samples).
    constexpr double warmUpSeconds = 0.75;
    constexpr double quickSeconds = 2.25;  // warm-up included
    constexpr double fullSeconds = 10.0;
    // The varying row: a host that cuts its stream irregularly, on an internal block of 256.
    constexpr uint32_t varyingInternalBlock = 256;
    const std::vector<uint32_t> varyingCalls { 512, 300, 212, 1, 511, 512 };
    constexpr uint32_t channelCount = 2;
    // The audio thread's real-time priority with --audio-policy fifo, as a host would give it.
    constexpr int audioPriority = 70;
    constexpr long maximumLoadThreads = 256;
    constexpr long maximumInstances = 64;
    // --instances without --block: a session's common buffer.
    constexpr uint32_t instancesBlockSize = 128;
    // Wake-ups timed for the report's wake-up line (see WakeCost.h): about 2.7 s.
    constexpr std::size_t wakeCostSamples = 1000;

    double nowSeconds (clockid_t clock)
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
    }

    // A field of /proc/self/status ("Threads", "VmRSS" in kB), or 0.
    long statusField (const std::string& field)
    {
        std::ifstream file ("/proc/self/status");
        std::string line;
        while (std::getline (file, line))
            if (line.rfind (field + ":", 0) == 0)
                return std::strtol (line.c_str() + field.size() + 1, nullptr, 10);
        return 0;
    }

    std::string loadAverage()
    {
        std::ifstream file ("/proc/loadavg");
        std::string line;
        std::getline (file, line);
        return line;
    }

    // How a host calls: the lengths of its calls (cycled; empty: whole blocks), in bursts of
    // `burst` calls back to back (paced per burst), from `threads` threads taking turns.
    struct CallPattern
    {
        std::string name;  // the row's suffix; empty: the plain row
        std::vector<uint32_t> calls;
        std::size_t burst = 1;
        std::size_t threads = 1;
        bool anyLength = false;  // calls through the any-length process even when all are alike
    };

    struct Signals
    {
        std::vector<float> ir[2];
        std::vector<float> input[2];
        std::vector<double> expected[2];
        std::size_t length = 0;
    };

    // Runs the whole input through the peer in calls of the given lengths (repeated cyclically; one
    // length: whole blocks only); paced, each call waits for its slot of real time, and the time spent
    // is recorded as a share of the audio processed: per call, or with several lengths per cycle of
    // the pattern (a host that splits its period must finish all the pieces within the period).
    std::vector<std::vector<float>> run (BenchPeer& peer, const Signals& signals, const CallPattern& pattern, bool paced,
                                         std::vector<double>* callShares)
    {
        const std::vector<uint32_t>& calls = pattern.calls;
        std::unique_ptr<CallerThreads> callers;
        if (pattern.threads > 1)
            callers = std::make_unique<CallerThreads> (pattern.threads);
        const uint32_t longest = *std::max_element (calls.begin(), calls.end());
        const std::size_t length = calls.size() == 1 ? signals.length / longest * longest : signals.length;
        std::vector<std::vector<float>> output (2, std::vector<float> (length));
        std::vector<float> outBlock (2 * longest);
        float* out[2] { outBlock.data(), outBlock.data() + longest };

        timespec start {};
        clock_gettime (CLOCK_MONOTONIC, &start);

        std::size_t first = 0;
        double cycleSeconds = 0.0;
        std::size_t cycleSamples = 0;
        for (std::size_t call = 0; first < length; ++call)
        {
            const auto count = static_cast<uint32_t> (std::min<std::size_t> (calls[call % calls.size()], length - first));
            const float* in[2] { signals.input[0].data() + first, signals.input[1].data() + first };

            if (paced && call % pattern.burst == 0)
            {
                const double offset = static_cast<double> (first) / sampleRate + 0.005;
                timespec deadline = start;
                deadline.tv_sec += static_cast<time_t> (offset);
                deadline.tv_nsec += static_cast<long> ((offset - std::floor (offset)) * 1.0e9);
                if (deadline.tv_nsec >= 1000000000L)
                {
                    deadline.tv_sec += 1;
                    deadline.tv_nsec -= 1000000000L;
                }
                clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            }

            double before = 0.0, after = 0.0;
            const auto process = [&]
            {
                before = nowSeconds (CLOCK_MONOTONIC);
                if (calls.size() == 1 && ! pattern.anyLength)
                    peer.process (in, out);
                else
                    peer.process (in, out, count);
                after = nowSeconds (CLOCK_MONOTONIC);
            };
            if (callers != nullptr)
                callers->call (call % pattern.threads, process);
            else
                process();

            cycleSeconds += after - before;
            cycleSamples += count;
            const bool warmedUp = static_cast<double> (first + count) > warmUpSeconds * sampleRate;
            if (callShares != nullptr && warmedUp && (call + 1) % calls.size() == 0 && cycleSamples > 0)
                callShares->push_back (cycleSeconds * sampleRate / static_cast<double> (cycleSamples));
            if ((call + 1) % calls.size() == 0)
            {
                cycleSeconds = 0.0;
                cycleSamples = 0;
            }

            for (size_t c = 0; c < 2; ++c)
                std::copy (out[c], out[c] + count, output[c].begin() + static_cast<std::ptrdiff_t> (first));
            first += count;
        }
        return output;
    }

    double errorOf (const std::vector<std::vector<float>>& output, const Signals& signals)
    {
        double worst = 0.0;
        for (size_t c = 0; c < 2; ++c)
            worst = std::max (worst, reference::relativeError (output[c], signals.expected[c], output[c].size()));
        return worst;
    }

    // blockSize: the block given to prepare; calls: the call lengths (empty: whole blocks). The load
    // runs during the paced run only, and its own CPU time is left out of the row's.
    BenchRow measure (BenchPeer& peer, const Signals& signals, BackgroundLoad& load, uint32_t blockSize,
                      const CallPattern& givenPattern = {})
    {
        BenchRow row;
        row.engine = givenPattern.name.empty() ? peer.name() : peer.name() + "-" + givenPattern.name;
        row.block = blockSize;
        CallPattern pattern = givenPattern;
        if (pattern.calls.empty())
            pattern.calls = { blockSize };
        const std::vector<uint32_t>& calls = pattern.calls;
        peer.setLongestCall (*std::max_element (calls.begin(), calls.end()));

        // Before the first prepare, with the heap that earlier rows freed given back to the system
        // (else a peer's prepare reuses it unseen): what the check run frees may stay in the heap
        // and be taken again by the paced run's prepare, so only this baseline sees the peer's memory.
        malloc_trim (0);
        const long threadsBefore = statusField ("Threads");
        const long residentBefore = statusField ("VmRSS");
        if (! peer.prepare (blockSize, signals.ir, irLength))
        {
            peer.release();
            return row;
        }
        row.available = true;

        peer.setOffline (true);
        row.checkError = errorOf (run (peer, signals, pattern, false, nullptr), signals);
        row.checked = row.checkError <= benchCheckTolerance;
        peer.release();

        if (! row.checked || ! peer.prepare (blockSize, signals.ir, irLength))
            return row;

        peer.setOffline (false);
        if (! load.start())
        {
            std::fprintf (stderr, "could not start %d load threads\n", load.getThreadCount());
            std::exit (EXIT_FAILURE);
        }
        const double cpuBefore = nowSeconds (CLOCK_PROCESS_CPUTIME_ID) - load.cpuSeconds();
        std::vector<double> shares;
        const auto output = run (peer, signals, pattern, true, &shares);
        const double cpuSeconds = nowSeconds (CLOCK_PROCESS_CPUTIME_ID) - load.cpuSeconds() - cpuBefore;
        row.threads = statusField ("Threads") - threadsBefore - load.getThreadCount();
        row.instances = peer.instanceCount();
        constexpr double kilobytesPerMegabyte = 1024.0;
        row.megabytesPerInstance =
            static_cast<double> (statusField ("VmRSS") - residentBefore) / kilobytesPerMegabyte / static_cast<double> (row.instances);
        load.stop();
        row.overruns = peer.overruns();
        peer.release();

        const double audioSeconds = static_cast<double> (output[0].size()) / sampleRate;
        row.cpuPercent = 100.0 * cpuSeconds / audioSeconds;
        row.pacedError = errorOf (output, signals);

        std::sort (shares.begin(), shares.end());
        const auto percentile = [&] (double p)
        {
            const auto index = static_cast<std::size_t> (std::ceil (p * static_cast<double> (shares.size()))) - 1;
            return 100.0 * shares[std::min (index, shares.size() - 1)];
        };
        row.p50 = percentile (0.50);
        row.p99 = percentile (0.99);
        row.max = 100.0 * shares.back();
        return row;
    }

    Signals makeSignals (double seconds)
    {
        Signals signals;
        signals.length = static_cast<std::size_t> (seconds * sampleRate);
        for (int c = 0; c < 2; ++c)
        {
            signals.ir[c] =
                reference::decayingNoiseIr (irLength, irLength + ConvolutionEngine::tailPartitionSize, 90u + static_cast<unsigned> (c));
            // Scale like a recorded room: the engines then see ordinary levels.
            for (auto& sample : signals.ir[c])
                sample *= 0.05f;
            signals.input[c] = reference::noise (signals.length + 8192, 70u + static_cast<unsigned> (c));
            signals.expected[c] = reference::convolve (signals.input[c], signals.ir[c].data(), irLength, signals.length);
        }
        return signals;
    }

    // Gives the calling thread a real-time priority when the system allows it, as a host would for
    // its audio thread.
    bool tryRealtimeAudioThread()
    {
        sched_param param {};
        param.sched_priority = audioPriority;
        return pthread_setschedparam (pthread_self(), SCHED_FIFO, &param) == 0;
    }

    // The scheduling the benchmark's audio thread runs at, for the reports.
    struct AudioScheduling
    {
        bool realtime = false;

        std::string csvName() const { return realtime ? "fifo" : "other"; }
        std::string description() const { return realtime ? "SCHED_FIFO " + std::to_string (audioPriority) : std::string ("SCHED_OTHER"); }
    };

    struct Options
    {
        bool quick = false, csv = false, micro = false, fifo = true;
        int loadThreads = 0;
        std::size_t instances = 0;  // 0: the ordinary table; otherwise N instances per engine
        std::vector<uint32_t> blockSizes;
    };

    constexpr long longestBlock = 16384;

    const ToolOptions::OptionTable optionTable {
        "ostrafen-bench",
        "usage: ostrafen-bench [--quick] [--csv] [--block N]... [--load N] [--audio-policy fifo|other] [--instances N]\n"
        "       ostrafen-bench --micro [benchmark library flags]\n"
        "  --quick           2.25 s of audio per run (10 s otherwise)\n"
        "  --csv             print a CSV instead of the readable report\n"
        "  --block N         only this host block size, 1 ... 16384 (repeat for several; default 32 64 256 1024 4096)\n"
        "  --load N          N busy threads (SCHED_OTHER, nice 0) during the paced runs, 0 ... 256\n"
        "  --audio-policy P  the audio thread at SCHED_FIFO 70 (fifo, the default) or ordinary priority (other)\n"
        "  --instances N     N instances of each engine on the one audio thread, 1 ... 64 (block 128 unless --block)\n"
        "  --micro           the unpaced cost per call of this engine; later arguments go to the benchmark library\n"
        "This engine beside zita-convolver and juce::dsp::Convolution on a stereo IR of 263,169 samples at 48 kHz,\n"
        "paced at real time, each checked against an exact reference.\n",
        { "--block", "--load", "--audio-policy", "--instances" },
        { "--quick", "--csv", "--micro" },
        0,
        "--micro"
    };

    // Reads the command line into options; an exit status when the program is to end at once
    // (--help, or a bad command line, said in one line).
    std::optional<int> parseOptions (int argc, char** argv, Options& options, std::vector<std::string>& microArguments)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        const auto& line = *parsed.line;
        options.quick = line.has ("--quick");
        options.csv = line.has ("--csv");
        options.micro = line.has ("--micro");
        microArguments = line.rest;
        for (const auto& text : line.all ("--block"))
        {
            const auto block = ToolOptions::wholeNumber (text, 1, longestBlock);
            if (! block)
                return ToolOptions::badValue (optionTable, "--block", text, "a whole number 1 ... " + std::to_string (longestBlock));
            options.blockSizes.push_back (static_cast<uint32_t> (*block));
        }
        if (const auto text = line.value ("--load"))
        {
            const auto count = ToolOptions::wholeNumber (*text, 0, maximumLoadThreads);
            if (! count)
                return ToolOptions::badValue (optionTable, "--load", *text, "a thread count 0 ... " + std::to_string (maximumLoadThreads));
            options.loadThreads = static_cast<int> (*count);
        }
        if (const auto text = line.value ("--instances"))
        {
            const auto count = ToolOptions::wholeNumber (*text, 1, maximumInstances);
            if (! count)
                return ToolOptions::badValue (optionTable, "--instances", *text, "a count 1 ... " + std::to_string (maximumInstances));
            options.instances = static_cast<std::size_t> (*count);
        }
        if (const auto policy = line.value ("--audio-policy"))
        {
            if (*policy != "fifo" && *policy != "other")
                return ToolOptions::badValue (optionTable, "--audio-policy", *policy, "fifo or other");
            options.fifo = *policy == "fifo";
        }
        if (options.blockSizes.empty() && options.instances > 0)
            options.blockSizes = { instancesBlockSize };
        if (options.blockSizes.empty())
            options.blockSizes = { 32, 64, 256, 1024, 4096 };
        return std::nullopt;
    }

    // Google Benchmark: unpaced cost of one process call of this engine (workers waited for), per
    // host block size.
    void engineProcessCall (benchmark::State& state)
    {
        const auto blockSize = static_cast<uint32_t> (state.range (0));
        static const Signals signals = makeSignals (0.5);
        auto engine = std::make_unique<ConvolutionEngine>();
        engine->prepare (blockSize, 2, irLength);
        std::vector<float> irSet[2];
        for (int c = 0; c < 2; ++c)
        {
            irSet[c].assign (engine->getIrSetBufferLength (irLength), 0.0f);
            std::copy (signals.ir[c].begin(), signals.ir[c].begin() + irLength, irSet[c].begin());
        }
        float* laidOut[2] { irSet[0].data(), irSet[1].data() };
        const float* channels[2] { laidOut[0], laidOut[1] };
        engine->prepareIrSet (laidOut, irLength);
        engine->setIr (channels, channels, irLength);
        engine->setNonRealtime (true);

        std::vector<float> outBlock (2 * blockSize);
        float* out[2] { outBlock.data(), outBlock.data() + blockSize };
        const float* in[2] { signals.input[0].data(), signals.input[1].data() };

        for (auto _ : state)
        {
            engine->process (in, out, blockSize);
            benchmark::DoNotOptimize (outBlock.data());
        }
        engine->release();
        state.SetItemsProcessed (state.iterations() * blockSize);
    }
    BENCHMARK (engineProcessCall)->Arg (32)->Arg (64)->Arg (128)->Arg (256)->Arg (1024)->Arg (4096);
}  // namespace

int main (int argc, char** argv)
{
    Options options;
    std::vector<std::string> microArguments;
    if (const auto exitStatus = parseOptions (argc, argv, options, microArguments))
        return *exitStatus;

    juce::ScopedJuceInitialiser_GUI juce;

    if (options.micro)
    {
        std::vector<char*> libraryArguments { argv[0] };
        for (auto& argument : microArguments)
            libraryArguments.push_back (argument.data());
        int libraryCount = static_cast<int> (libraryArguments.size());
        benchmark::Initialize (&libraryCount, libraryArguments.data());
        if (benchmark::ReportUnrecognizedArguments (libraryCount, libraryArguments.data()))
            return ToolOptions::exitBadCommandLine;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

    const std::string loadBefore = loadAverage();
    AudioScheduling audio;
    if (options.fifo)
    {
        audio.realtime = tryRealtimeAudioThread();
        if (! audio.realtime)
            std::fprintf (stderr, "note: SCHED_FIFO %d is not permitted here; the audio thread runs at ordinary priority\n", audioPriority);
    }
    // zita-convolver's workers follow the audio thread: real-time below it, or ordinary.
    const int zitaPolicy = audio.realtime ? SCHED_FIFO : SCHED_OTHER;
    const int zitaPriority = audio.realtime ? audioPriority : 0;

    // Measured before any load runs, on the audio thread's own scheduling.
    std::map<uint32_t, double> floorPercent;
    for (const uint32_t blockSize : options.blockSizes)
        floorPercent[blockSize] = fft_floor::percentOfBlock (blockSize, irLength, channelCount, sampleRate);
    for (const uint32_t block : { varyingInternalBlock, 512u })
        floorPercent[block] = fft_floor::percentOfBlock (block, irLength, channelCount, sampleRate);

    // Also before any load, and only for the readable report (the CSV's columns stay as they are).
    const double blockMicroseconds = 1.0e6 * instancesBlockSize / sampleRate;
    const wake_cost::Figures wakeUp =
        options.csv ? wake_cost::Figures {}
                    : wake_cost::measure (wakeCostSamples, std::chrono::microseconds (std::lround (blockMicroseconds)));

    const Signals signals = makeSignals (options.quick ? quickSeconds : fullSeconds);
    BackgroundLoad load (options.loadThreads);

    std::vector<BenchRow> rows;
    for (const uint32_t blockSize : options.blockSizes)
    {
        const std::function<std::unique_ptr<BenchPeer>()> makers[] { makeOstrafenPeer,
                                                                     [&] { return makeZitaPeer (zitaPolicy, zitaPriority); },
                                                                     makeJucePeer };
        for (const auto& make : makers)
        {
            const auto peer = options.instances > 1 ? makeInstances (options.instances, make) : make();
            rows.push_back (measure (*peer, signals, load, blockSize));
        }
    }

    // Host call patterns on this engine: lengths that vary, that are no power of two, bursts ahead
    // of real time, and a thread pool whose threads take turns.
    for (const auto& [pattern, internalBlock] :
         options.instances > 0 ? std::vector<std::pair<CallPattern, uint32_t>> {}
                               : std::vector { std::pair { CallPattern { "varying", varyingCalls }, varyingInternalBlock },
                                               std::pair { CallPattern { "960", { 960 }, 1, 1, true }, 512u },
                                               std::pair { CallPattern { "bursts8", { 512 }, 8 }, 512u },
                                               std::pair { CallPattern { "2threads", { 512 }, 1, 2 }, 512u } })
    {
        const auto peer = makeOstrafenPeer();
        rows.push_back (measure (*peer, signals, load, internalBlock, pattern));
    }
    for (auto& row : rows)
        row.floorPercent = floorPercent[row.block];

    const std::string loadAfter = loadAverage();
    const std::string loadText = std::to_string (options.loadThreads) + " busy threads (SCHED_OTHER, nice 0)"
                                 + (load.allAtNiceZero() ? "" : " - nice 0 refused, inherited level kept");

    if (options.csv)
    {
        printCsv (rows, options.loadThreads, audio.csvName());
    }
    else
    {
        std::printf ("Stereo IR of %u samples at 48 kHz, %.2f s of stereo noise per run, loop paced at real time;\n"
                     "audio thread %s; background load during the paced runs: %s.\n"
                     "cpu: CPU time of all threads per second of audio (%% of one core, load threads excluded);\n"
                     "floor: uniformly partitioned FFT convolution at this machine's FFT speed (same unit);\n"
                     "p50/p99/max: audio-thread time per block as %% of the block's duration, after a warm-up of\n"
                     "%.2f s; ratios against zita-convolver (below 1 is better).\n\n",
                     irLength, static_cast<double> (signals.length) / sampleRate, audio.description().c_str(), loadText.c_str(),
                     warmUpSeconds);
        printTable (rows);
        std::printf ("\n");
        printRatios (rows, options.blockSizes, std::max<std::size_t> (options.instances, 1));
        std::printf ("\nWaking a sleeping worker from the audio thread (one system call, %zu wake-ups paced at %.0f us):\n"
                     "median %.1f us, p90 %.1f us, p99 %.1f us; at block %u that is %.2f %%, %.2f %% and %.2f %% of the block,\n"
                     "paid by every engine here in each block that hands a job to a sleeping worker.\n",
                     wakeCostSamples, blockMicroseconds, wakeUp.p50Microseconds, wakeUp.p90Microseconds, wakeUp.p99Microseconds,
                     instancesBlockSize, 100.0 * wakeUp.p50Microseconds / blockMicroseconds,
                     100.0 * wakeUp.p90Microseconds / blockMicroseconds, 100.0 * wakeUp.p99Microseconds / blockMicroseconds);
        std::printf ("\n");
    }

    {
        ConvolutionEngine engine;
        engine.prepare (varyingInternalBlock, 2, irLength);
        std::fprintf (stderr, "engine heap, stereo, internal block %u, IR capacity %u: %zu bytes\n", varyingInternalBlock, irLength,
                      engine.getAllocatedBytes());
    }
    std::fprintf (stderr, "audio thread: %s%s; zita-convolver workers: %s; load: %s; load average before: %s; after: %s\n",
                  audio.description().c_str(), options.fifo && ! audio.realtime ? " (real-time scheduling not permitted)" : "",
                  audio.realtime ? ("SCHED_FIFO below " + std::to_string (zitaPriority)).c_str() : "SCHED_OTHER", loadText.c_str(),
                  loadBefore.c_str(), loadAfter.c_str());
    return 0;
}
