// ostrafen-state-fuzz: feeds generated state chunks to the built bundle's VST3 component through
// IComponent::setState, as a host delivers them, and checks after every chunk that the plug-in is
// alive, answered within the time limit, and holds only finite in-range parameter values, as
// read back through IEditController::getParamNormalized and through a saved chunk.
//
//   ostrafen-state-fuzz [--count N] [--seconds S] [--seed K] [--start I] [--chunk-timeout S] [--bundle PATH] [--trace 1]
//
// Stops after N chunks or S seconds, whichever comes first (default 100000 chunks). Chunk I of a
// run with seed S is the same in every run: a failure prints the command that replays it alone
// (with OSTRAFEN_FUZZ_DUMP set in the environment, it also writes the chunk and the chunk the
// plug-in then saves to stderr). The undefined-behaviour sanitizer ends the program without
// that command; --trace 1 prints every chunk's index first, so the last one printed is the
// culprit. Exit status: 0 clean, 1 a check failed, 2 usage or loading
// error, 3 a chunk hung; a crash ends the program by its signal.

#include "ChunkGenerator.h"
#include "ModuleHost.h"
#include "ToolOptions.h"

#include "plugin/OstrafenComponentChunk.h"
#include "plugin/OstrafenState.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr std::uint64_t defaultCount = 100000;
    // Generous even for the sanitizer build, where the slowest chunk takes well under a second.
    constexpr double defaultChunkTimeoutSeconds = 20.0;
    constexpr auto watchdogPeriod = std::chrono::milliseconds (50);
    constexpr int hostReadPieces[] = { 1 << 30, 4096, 100, 7 };

    struct Options
    {
        std::uint64_t count = defaultCount;
        double seconds = 0.0;  // 0: no time bound
        std::uint64_t seed = 1;
        std::uint64_t start = 0;
        double chunkTimeout = defaultChunkTimeoutSeconds;
        std::string bundle = OSTRAFEN_DEFAULT_BUNDLE;
        bool trace = false;
    };

    constexpr long largestWhole = std::numeric_limits<long>::max();
    constexpr double longestSeconds = 1.0e6;

    const ToolOptions::OptionTable optionTable {
        "ostrafen-state-fuzz",
        "usage: ostrafen-state-fuzz [--count N] [--seconds S] [--seed K] [--start I] [--chunk-timeout S] [--bundle PATH] [--trace 1]\n"
        "  --count N          chunks to feed (default 100000)\n"
        "  --seconds S        stop after S seconds as well (default: no time bound)\n"
        "  --seed K           the run's seed (default 1): chunk I of seed K is the same in every run\n"
        "  --start I          the first chunk's index (default 0), to replay a failure\n"
        "  --chunk-timeout S  seconds a chunk may take before the run counts it as hung (default 20)\n"
        "  --bundle PATH      the Ostrafen.vst3 bundle (default: the one this build makes)\n"
        "  --trace 1          print every chunk's index before feeding it\n"
        "Exit status: 0 clean, 1 a check failed, 2 bad command line or loading error, 3 a chunk hung.\n",
        { "--count", "--seconds", "--seed", "--start", "--chunk-timeout", "--bundle", "--trace" }
    };

    // Reads the command line into options; an exit status when the program is to end at once
    // (--help, or a bad command line, said in one line).
    std::optional<int> parse (int argc, char** argv, Options& options)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        const auto& line = *parsed.line;
        for (const auto& [name, target] :
             { std::pair { "--count", &options.count }, std::pair { "--seed", &options.seed }, std::pair { "--start", &options.start } })
            if (const auto text = line.value (name))
            {
                const auto number = ToolOptions::wholeNumber (*text, 0, largestWhole);
                if (! number)
                    return ToolOptions::badValue (optionTable, name, *text, "a whole number from 0");
                *target = static_cast<std::uint64_t> (*number);
            }
        if (const auto text = line.value ("--seconds"))
        {
            const auto seconds = ToolOptions::decimal (*text, 0.0, longestSeconds);
            if (! seconds)
                return ToolOptions::badValue (optionTable, "--seconds", *text, "seconds from 0 (0: no time bound)");
            options.seconds = *seconds;
        }
        if (const auto text = line.value ("--chunk-timeout"))
        {
            const auto seconds = ToolOptions::decimal (*text, 0.0, longestSeconds);
            if (! seconds || *seconds <= 0.0)
                return ToolOptions::badValue (optionTable, "--chunk-timeout", *text, "seconds above 0");
            options.chunkTimeout = *seconds;
        }
        if (const auto text = line.value ("--bundle"))
            options.bundle = *text;
        if (const auto text = line.value ("--trace"))
        {
            if (*text != "0" && *text != "1")
                return ToolOptions::badValue (optionTable, "--trace", *text, "0 or 1");
            options.trace = *text == "1";
        }
        return std::nullopt;
    }

    // What the watchdog and the crash reporters need; written by the fuzzing thread only.
    std::atomic<std::uint64_t> currentIndex { 0 };
    std::atomic<std::int64_t> chunkStartedNs { -1 };  // -1: between chunks
    std::uint64_t runSeed = 1;
    char replayHint[256] = {};

    void writeReplayHint()
    {
        std::snprintf (
            replayHint, sizeof (replayHint),
            "state fuzz: chunk %llu of seed %llu failed; replay it with: ostrafen-state-fuzz --seed %llu --start %llu --count 1\n",
            (unsigned long long) currentIndex.load(), (unsigned long long) runSeed, (unsigned long long) runSeed,
            (unsigned long long) currentIndex.load());
    }

    // Signal-safe: the hint is prepared before each chunk.
    void reportCrash()
    {
        [[maybe_unused]] auto written = write (STDERR_FILENO, replayHint, std::strlen (replayHint));
    }

    [[maybe_unused]] void onFatalSignal (int signalNumber)  // unused where the sanitizer owns the signals
    {
        reportCrash();
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    void installCrashReporting()
    {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback (reportCrash);  // the sanitizer owns the fatal signals
#else
        for (int signalNumber : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
            std::signal (signalNumber, onFatalSignal);
#endif
    }

    std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now().time_since_epoch()).count();
    }

    // Ends the program if one chunk takes longer than the limit: a hung call cannot be stopped.
    void watch (double timeoutSeconds, const std::atomic<bool>& finished)
    {
        const auto limitNs = (std::int64_t) (timeoutSeconds * 1e9);
        while (! finished.load())
        {
            std::this_thread::sleep_for (watchdogPeriod);
            const auto started = chunkStartedNs.load();
            if (started >= 0 && nowNs() - started > limitNs)
            {
                std::fprintf (stderr, "state fuzz: a chunk hung for more than %.1f s\n", timeoutSeconds);
                reportCrash();
                std::_Exit (3);
            }
        }
    }

    struct Range
    {
        const char* id;
        double minimum, maximum;
    };
    constexpr Range ranges[] = {
        { "decayState", 0.0, 1.0 }, { "colorState", -1.0, 1.0 }, { "dryWetState", -1.0, 1.0 }, { "irIndexState", 1.0, 6.0 }
    };
    const char16_t* const titles[] = { u"Decay", u"Color", u"Dry/Wet", u"IR Index" };

    // Empty if the plug-in's state is sound, else what is wrong with it.
    std::string checkState (ModuleHost& host, const ChunkGenerator::Chunk& chunk, Steinberg::tresult result)
    {
        for (const auto& parameter : host.parameters())
        {
            const auto value = host.normalised (parameter.id);
            if (! std::isfinite (value) || value < 0.0 || value > 1.0)
                return "parameter " + std::to_string (parameter.id) + " reads " + std::to_string (value);
        }

        const auto saved = host.save();
        if (! OstrafenComponentChunk::isAcceptable (saved.data(), saved.size()))
            return "the saved chunk would be refused";
        std::uint32_t textLength = 0;
        std::memcpy (&textLength, saved.data() + 4, 4);
        const auto tree = OstrafenState::readTree (saved.data(), 8 + (size_t) textLength + 1);
        for (const auto& range : ranges)
        {
            // An entry without a value stands for the default (the framework saves a parameter
            // that a chunk left out and that never changed since that way).
            const auto entry = tree.getChildWithProperty ("id", range.id);
            if (entry.isValid() && ! entry.hasProperty ("value"))
                continue;
            const auto value = static_cast<double> (entry.getProperty ("value"));
            if (! entry.isValid() || ! std::isfinite (value) || value < range.minimum || value > range.maximum)
                return std::string ("the saved chunk holds ") + range.id + " = " + entry.getProperty ("value").toString().toStdString();
        }

        if (chunk.expected.has_value())
        {
            if (result != Steinberg::kResultOk)
                return "a valid chunk was refused";
            for (size_t i = 0; i < std::size (ranges); ++i)
            {
                const auto expected = ((*chunk.expected)[i] - ranges[i].minimum) / (ranges[i].maximum - ranges[i].minimum);
                for (const auto& parameter : host.parameters())
                    if (parameter.title == titles[i] && std::abs (host.normalised (parameter.id) - expected) > 1e-6)
                        return std::string ("a valid chunk restored ") + ranges[i].id + " wrongly";
            }
        }
        return {};
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (const auto exitStatus = parse (argc, argv, options))
        return *exitStatus;
    runSeed = options.seed;
    installCrashReporting();

    ModuleHost host (options.bundle);
    if (! host.isLoaded())
    {
        std::fprintf (stderr, "state fuzz: %s\n", host.error().c_str());
        return 2;
    }

    const ChunkGenerator generator (options.seed, host.save());
    std::atomic<bool> finished { false };
    std::thread watchdog (watch, options.chunkTimeout, std::cref (finished));

    std::uint64_t perKind[ChunkGenerator::numKinds] = {}, accepted = 0, delivered = 0;
    const auto started = Clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (Clock::now() - started).count(); };
    int status = 0;

    for (auto index = options.start; index < options.start + options.count; ++index)
    {
        if (options.seconds > 0.0 && elapsed() >= options.seconds)
            break;

        currentIndex = index;
        writeReplayHint();
        if (options.trace)
            std::fprintf (stderr, "chunk %llu\n", (unsigned long long) index);
        const auto chunk = generator.make (index);
        const auto piece = hostReadPieces[index / ChunkGenerator::numKinds % std::size (hostReadPieces)];
        const bool sizeable = (index / ChunkGenerator::numKinds) % 2 == 0;

        chunkStartedNs = nowNs();
        const auto result = host.deliver (chunk.bytes, piece, sizeable);
        const auto problem = checkState (host, chunk, result);
        chunkStartedNs = -1;

        ++delivered;
        ++perKind[(int) chunk.kind];
        accepted += result == Steinberg::kResultOk ? 1 : 0;
        if (! problem.empty())
        {
            std::fprintf (stderr, "state fuzz: %s chunk (%zu bytes): %s\n", ChunkGenerator::name (chunk.kind), chunk.bytes.size(),
                          problem.c_str());
            if (std::getenv ("OSTRAFEN_FUZZ_DUMP") != nullptr)
            {
                const auto saved = host.save();
                std::fwrite (chunk.bytes.data(), 1, chunk.bytes.size(), stderr);
                std::fprintf (stderr, "\n----\n");
                std::fwrite (saved.data(), 1, saved.size(), stderr);
            }
            reportCrash();
            status = 1;
            break;
        }
    }

    finished = true;
    watchdog.join();

    std::printf ("state fuzz: %llu chunks (seed %llu, from %llu) in %.1f s, %llu accepted, %llu refused; no crash, no hang%s\n",
                 (unsigned long long) delivered, (unsigned long long) options.seed, (unsigned long long) options.start, elapsed(),
                 (unsigned long long) accepted, (unsigned long long) (delivered - accepted),
                 status == 0 ? ", every parameter finite and in range" : "");
    for (int k = 0; k < ChunkGenerator::numKinds; ++k)
        std::printf ("  %-20s %llu\n", ChunkGenerator::name ((ChunkGenerator::Kind) k), (unsigned long long) perKind[k]);
    return status;
}
