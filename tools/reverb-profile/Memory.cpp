/*
 * Measures, on Linux, the resident memory and updater CPU time of the plug-in's processor by
 * driving OstrafenAudioProcessor instances directly. printInstanceMemory builds a session for each
 * sample rate and plays noise through it. It divides the growth of the resident count in
 * /proc/self/statm, over a trimmed baseline, by the number of instances. It does this once at the
 * default venue and again after moving every instance to IR Index 2. printBuildTimes times single
 * blocks that follow a parameter change by reading the scheduler run time of threads named
 * IrUpdater. Every processor runs offline.
 */
#include "Memory.h"

#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int sessionInstances = 16;
    constexpr int sessionBlock = 128;
    // Played before measuring: longer than the longest venue and the stages' input rings, so
    // that every buffer a playing instance writes has been written.
    constexpr double playedSeconds = 8.0;
    // The venue a session changes to for its second figure: the longest (IR Index 2).
    constexpr int longestVenueIndex = 2;
    // Targets printed beside each row for comparison only; nothing is checked against them.
    constexpr double goalMegabytes48k = 16.0;
    constexpr double goalMegabytes96k = 32.0;
    constexpr double megabyte = 1024.0 * 1024.0;
    constexpr int buildRounds = 12;

    double residentMegabytes()
    {
        std::ifstream statm ("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        // The second field of statm is the resident size in pages; multiplying by the page size
        // gives bytes.
        return (double) resident * (double) sysconf (_SC_PAGESIZE) / megabyte;
    }

    void setParameter (OstrafenAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        // Takes the value in the parameter's own units and maps it to 0..1, which the notifying
        // setter expects.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    // Plays every instance in turn, block by block, as a host plays its instances on one thread.
    void play (std::vector<std::unique_ptr<OstrafenAudioProcessor>>& session, double rate, double seconds)
    {
        juce::AudioBuffer<float> buffer (2, sessionBlock);
        juce::MidiBuffer midi;
        unsigned noise = 1;
        // At 48 kHz, 8 s in 128-sample blocks is 3000 blocks, and every instance plays each block
        // before the next block starts.
        const auto blocks = (long) (seconds * rate / sessionBlock);
        for (long k = 0; k < blocks; ++k)
            for (auto& processor : session)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < sessionBlock; ++i)
                    {
                        // A linear congruential generator; its top 24 bits divided by 2^24 give
                        // noise in [-0.5, 0.5). The buffer is refilled for each instance because
                        // processBlock writes its output into the same buffer.
                        noise = noise * 1664525u + 1013904223u;
                        buffer.setSample (c, i, (float) (noise >> 8) / 16777216.0f - 0.5f);
                    }
                processor->processBlock (buffer, midi);
            }
    }

    void printRow (const char* what, double residentPerInstance, const OstrafenAudioProcessor& processor, double goal)
    {
        const auto use = processor.reverb.getHeapUse();
        std::printf ("  %-30s %6.1f MB resident (goal <= %2.0f) | heap %5.1f MB: engine %4.1f, IR sets %4.1f, IR sources %4.1f,"
                     " user IR %4.1f, pre-delay %4.2f\n",
                     what, residentPerInstance, goal, (double) processor.reverbs.getAllocatedBytes() / megabyte,
                     (double) use.engine / megabyte, (double) use.irSets / megabyte, (double) use.irSources / megabyte,
                     (double) use.userIr / megabyte, (double) use.preDelay / megabyte);
    }
}

void printInstanceMemory()
{
    std::printf ("Resident memory per plug-in instance: %d stereo processors (prepared at block %d, then played %.0f s\n"
                 "each, offline so that IR changes land the same every run), growth of this process's resident set over\n"
                 "a baseline taken after malloc_trim; then every instance changed to the longest venue and played again.\n"
                 "Heap: the reverb's and engine's own allocations per instance, as they count them:\n",
                 sessionInstances, sessionBlock, playedSeconds);
    for (double rate : { 48000.0, 96000.0 })
    {
        const double goal = rate > 48000.0 ? goalMegabytes96k : goalMegabytes48k;
        // Returning freed heap to the system before the baseline keeps the previous rate's session
        // out of this rate's growth figure.
        malloc_trim (0);
        const double before = residentMegabytes();
        std::vector<std::unique_ptr<OstrafenAudioProcessor>> session;
        for (int k = 0; k < sessionInstances; ++k)
        {
            session.push_back (std::make_unique<OstrafenAudioProcessor>());
            // Offline, a call that asks for an IR change waits for the build, so both rows see the
            // same buffers written on every run.
            session.back()->setNonRealtime (true);
            session.back()->setRateAndBufferSizeDetails (rate, sessionBlock);
            session.back()->prepareToPlay (rate, sessionBlock);
        }
        play (session, rate, playedSeconds);
        std::printf ("  %6.0f Hz\n", rate);
        printRow ("default venue:", (residentMegabytes() - before) / sessionInstances, *session.front(), goal);

        for (auto& processor : session)
            setParameter (*processor, OstrafenParameters::irIndexId, (float) longestVenueIndex);
        play (session, rate, playedSeconds);
        // Measured against the same baseline as the first row, so it shows the total per instance
        // after the change, not the increase over the first row.
        printRow ("after a longest-venue change:", (residentMegabytes() - before) / sessionInstances, *session.front(), goal);
        // Destroying the session before the next rate lets malloc_trim reclaim it for the next
        // baseline.
        session.clear();
    }
}

namespace
{
    // CPU nanoseconds the process's IR updater thread has run so far (its scheduler statistics:
    // fine-grained, and blind to the machine's other load); 0 before it exists.
    double updaterCpuMilliseconds()
    {
        double total = 0.0;
        if (DIR* tasks = opendir ("/proc/self/task"))
        {
            while (const dirent* entry = readdir (tasks))
            {
                if (entry->d_name[0] == '.')
                    continue;
                const std::string base = std::string ("/proc/self/task/") + entry->d_name;
                std::ifstream comm (base + "/comm");
                std::string name;
                std::getline (comm, name);
                // The comm file holds the thread name; only threads named IrUpdater are summed, so
                // the result stays 0 until one exists.
                if (name != "IrUpdater")
                    continue;
                std::ifstream schedstat (base + "/schedstat");
                double runNanoseconds = 0.0;
                schedstat >> runNanoseconds;
                // The first field of schedstat is time spent on the CPU in nanoseconds; 1e-6 turns
                // it into milliseconds.
                total += 1e-6 * runNanoseconds;
            }
            closedir (tasks);
        }
        return total;
    }
}

void printBuildTimes()
{
    // Offline, the call that asks for a change waits for the updater's build, which the change's
    // lead and crossfade then follow, the same every time: the build is what an IR change's time to
    // come into force can vary by.
    std::printf ("\nIR builds (one processor, offline): the updater's CPU time for the call that asks for a change and\n"
                 "waits for its build (median and worst of %d); a venue change, and a reshape (a step of Decay):\n",
                 buildRounds);
    for (double rate : { 48000.0, 96000.0 })
    {
        OstrafenAudioProcessor processor;
        processor.setNonRealtime (true);
        processor.setRateAndBufferSizeDetails (rate, sessionBlock);
        processor.prepareToPlay (rate, sessionBlock);
        juce::AudioBuffer<float> buffer (2, sessionBlock);
        juce::MidiBuffer midi;
        const auto settle = [&]
        {
            // Plays 0.1 s of blocks between changes: 37 blocks at 48 kHz (4800 / 128, truncated)
            // and 75 at 96 kHz.
            for (int k = 0; k < (int) (0.1 * rate / sessionBlock); ++k)
                processor.processBlock (buffer, midi);
        };
        const auto timedCall = [&]
        {
            const double before = updaterCpuMilliseconds();
            processor.processBlock (buffer, midi);
            // Only the updater thread's time across this one block is counted, so a build the
            // block waits for is included and the calling thread's own work is not.
            return updaterCpuMilliseconds() - before;
        };
        std::vector<double> venue, reshape;
        for (int k = 0; k < buildRounds; ++k)
        {
            // (k + 1) % numEntries + 1 steps through indices 1..numEntries starting at 2, so with
            // two or more entries each round picks a different venue from the round before.
            setParameter (processor, OstrafenParameters::irIndexId, (float) (1 + (k + 1) % IrCatalogue::numEntries));
            venue.push_back (timedCall());
            settle();
            // Decay alternates between 0.5 and 0.6, so every round is a real change.
            setParameter (processor, OstrafenParameters::decayId, k % 2 == 0 ? 0.5f : 0.6f);
            reshape.push_back (timedCall());
            settle();
        }
        std::sort (venue.begin(), venue.end());
        std::sort (reshape.begin(), reshape.end());
        // With 12 sorted rounds, index 6 is the upper of the two middle values.
        std::printf ("  %6.0f Hz: venue %6.1f ms (worst %6.1f), reshape %6.1f ms (worst %6.1f)\n", rate, venue[venue.size() / 2],
                     venue.back(), reshape[reshape.size() / 2], reshape.back());
    }
}
