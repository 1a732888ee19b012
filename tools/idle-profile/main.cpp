// ostrafen-idle-profile [--instances N] [--seconds S] [--vst3]: what plug-in instances cost
// while nothing plays. Two figures, each from this process's CPU time (all its threads: audio,
// workers, IR updater), with the audio thread paced at real time at 48 kHz / 128, stereo:
//  1. Activated, never called: N instances (default 8) created and prepared as a host does, then
//     left alone for S seconds (default 10) once their first IR is built. Goal: at most 0.5 % of
//     one core in all (nothing polls, no timers).
//  2. Silence against noise: one instance (with --vst3 all N) plays noise for S seconds, then
//     silence; once the silence is longer than the IR, S seconds of it are measured. Printed: the
//     CPU of all threads and of the audio thread alone, silence as a share of noise. Goal: at
//     most a quarter for all threads (once input, pre-delay and tail are silent the reverb skips
//     its engine's stages, gains, pre-delay and mix).
// --vst3: the instances are loaded from the built bundle (else ~/.vst3) through the framework's
// VST3 hosting and called through the VST3 interface, as a host calls them; without it they are
// the processor class itself.
// Process CPU time is counted, not wall time, so other processes on the machine do not count;
// a second of sleep before each window lets the instances' background work of the set-up end.

#include "OstrafenHost.h"
#include "ToolOptions.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    constexpr int defaultInstances = 8;
    constexpr long maximumInstances = 64;
    constexpr double defaultSeconds = 10.0;
    constexpr double settleSeconds = 1.0;
    // Longer than any built-in venue, so that the engine's silence skip is in force when measured.
    constexpr double silenceLeadSeconds = 8.0;
    constexpr double idleGoalPercent = 0.5;
    constexpr double silenceGoalShare = 0.25;
    constexpr long noiseStep = 37;
    constexpr int loadError = 1;

    double cpuSeconds (clockid_t clock)
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
    }

    // A prepared stereo instance: the processor class, or (vst3) the bundle's plug-in hosted
    // through its VST3 interface; null (with the reason printed) if the bundle does not load.
    std::unique_ptr<juce::AudioProcessor> makeInstance (bool vst3)
    {
        if (! vst3)
        {
            auto processor = std::make_unique<OstrafenAudioProcessor>();
            processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
            return processor;
        }
        juce::String error;
        auto instance = OstrafenHost::loadPlugin (OstrafenHost::defaultBundle(), sampleRate, blockSize, error);
        if (instance == nullptr || ! OstrafenHost::prepare (*instance, 2, sampleRate, blockSize, false))
        {
            std::fprintf (stderr, "ostrafen-idle-profile: cannot host the VST3 bundle: %s\n", error.toRawUTF8());
            return nullptr;
        }
        return instance;
    }

    bool makeInstances (std::vector<std::unique_ptr<juce::AudioProcessor>>& session, int count, bool vst3)
    {
        for (int i = 0; i < count; ++i)
        {
            session.push_back (makeInstance (vst3));
            if (session.back() == nullptr)
                return false;
        }
        return true;
    }

    struct PlayCost
    {
        double allThreads = 0.0;  // process CPU seconds per second of audio
        double audioThread = 0.0;
    };

    // Plays `seconds` of noise or silence paced at real time, through every instance in turn each
    // block; the cost of the last `measured` seconds of it: the process's CPU time over those
    // seconds and the audio thread's within processBlock, both without the pacing and the copying
    // of the input (the harness's).
    PlayCost play (const std::vector<std::unique_ptr<juce::AudioProcessor>>& instances, bool noise, double seconds, double measured)
    {
        juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                source.setSample (c, i, noise ? 0.25f * (random.nextFloat() - 0.5f) : 0.0f);
        juce::MidiBuffer midi;
        const auto blocks = static_cast<long> (seconds * sampleRate / blockSize);
        const auto firstMeasured = blocks - static_cast<long> (measured * sampleRate / blockSize);
        const auto blockDuration = std::chrono::duration<double> (blockSize / sampleRate);
        const auto start = std::chrono::steady_clock::now();
        double processBefore = 0.0, threadBefore = 0.0, audioThread = 0.0;
        for (long k = 0; k < blocks; ++k)
        {
            if (k == firstMeasured)
            {
                processBefore = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
                threadBefore = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            }
            std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (k * blockDuration));
            for (const auto& instance : instances)
            {
                // A different stretch of noise each block: the input is rotated by a prime step.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.getWritePointer (c)[i] = source.getReadPointer (c)[(i + k * noiseStep) % blockSize];
                const double before = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
                instance->processBlock (buffer, midi);
                if (k >= firstMeasured)
                    audioThread += cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - before;
            }
        }
        const double audioSeconds = static_cast<double> (blocks - firstMeasured) * blockSize / sampleRate;
        // The pacing thread's own work outside processBlock is the harness's, not the plug-in's.
        const double harness = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - threadBefore - audioThread;
        return { (cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processBefore - harness) / audioSeconds, audioThread / audioSeconds };
    }

    constexpr double minimumSeconds = 1.0, maximumSeconds = 600.0;

    const ToolOptions::OptionTable optionTable { "ostrafen-idle-profile",
                                                 "usage: ostrafen-idle-profile [--instances N] [--seconds S] [--vst3]\n"
                                                 "  --instances N   instances activated and never called, 1 ... 64 (default 8)\n"
                                                 "  --seconds S     length of each measurement, 1 ... 600 s (default 10)\n"
                                                 "  --vst3          host the instances from the built VST3 bundle, and play all N\n"
                                                 "The CPU of instances that are activated but never called, and of one instance (--vst3:\n"
                                                 "all N) playing silence against noise (all threads, and the audio thread alone).\n",
                                                 { "--instances", "--seconds" },
                                                 { "--vst3" } };

    // Reads the command line; an exit status when the program is to end at once (--help, or a
    // bad command line, said in one line).
    std::optional<int> parse (int argc, char** argv, int& instances, double& seconds, bool& vst3)
    {
        const auto parsed = ToolOptions::parse (argc, argv, optionTable);
        if (! parsed.line)
            return parsed.exitStatus;
        vst3 = parsed.line->has ("--vst3");
        if (const auto text = parsed.line->value ("--instances"))
        {
            const auto count = ToolOptions::wholeNumber (*text, 1, maximumInstances);
            if (! count)
                return ToolOptions::badValue (optionTable, "--instances", *text,
                                              "a whole number 1 ... " + std::to_string (maximumInstances));
            instances = static_cast<int> (*count);
        }
        if (const auto text = parsed.line->value ("--seconds"))
        {
            const auto given = ToolOptions::decimal (*text, minimumSeconds, maximumSeconds);
            if (! given)
                return ToolOptions::badValue (optionTable, "--seconds", *text, "seconds 1 ... 600");
            seconds = *given;
        }
        return std::nullopt;
    }
}

int main (int argc, char** argv)
{
    int instances = defaultInstances;
    double seconds = defaultSeconds;
    bool vst3 = false;
    if (const auto exitStatus = parse (argc, argv, instances, seconds, vst3))
        return *exitStatus;
    const juce::ScopedJuceInitialiser_GUI juce;
    const char* path = vst3 ? "through VST3" : "processor class";

    {
        std::vector<std::unique_ptr<juce::AudioProcessor>> session;
        if (! makeInstances (session, instances, vst3))
            return loadError;
        std::this_thread::sleep_for (std::chrono::duration<double> (settleSeconds));
        const double before = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const double percent = 100.0 * (cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - before) / seconds;
        std::printf ("%d instances (%s) activated, not called, %.0f s: %.3f %% of one core (goal <= %.1f %%)\n", instances, path, seconds,
                     percent, idleGoalPercent);
    }

    std::vector<std::unique_ptr<juce::AudioProcessor>> playing;
    if (! makeInstances (playing, vst3 ? instances : 1, vst3))
        return loadError;
    std::this_thread::sleep_for (std::chrono::duration<double> (settleSeconds));
    const auto noise = play (playing, true, seconds, seconds - settleSeconds);
    const auto silence = play (playing, false, silenceLeadSeconds + seconds, seconds - settleSeconds);
    std::printf ("%zu instance(s) (%s) at 48 kHz / 128, CPU per second of audio:\n", playing.size(), path);
    std::printf ("  %-22s %9s %9s %9s\n", "", "noise", "silence", "share");
    std::printf ("  %-22s %7.2f %% %7.2f %% %9.2f (goal <= %.2f)\n", "all threads", 100.0 * noise.allThreads, 100.0 * silence.allThreads,
                 silence.allThreads / noise.allThreads, silenceGoalShare);
    std::printf ("  %-22s %7.2f %% %7.2f %% %9.2f\n", "audio thread alone", 100.0 * noise.audioThread, 100.0 * silence.audioThread,
                 silence.audioThread / noise.audioThread);
    return 0;
}
