// ostrafen-irfile-profile [--runs N]: loads a 10 s stereo 96 kHz IR file into a plug-in instance
// playing live at 48 kHz (block 256, paced at real time, noise in, wet only), as the editor does
// when a file is dropped, and prints per run:
//  - read: from the load request until the file is read, checked and held by the reverb (a
//    second reverb with room for 10 s is prepared on the loading thread: the venues need 5.5 s);
//  - heard: until the output is the file's sound. The file is low-passed noise (below 300 Hz)
//    and the venue is broadband, so the share of the output's energy in its first difference
//    falls tenfold once the crossfade to the file is past its middle;
//  - the reverb's heap bytes and the process's resident memory before and after.
// Medians over the runs (default 5) at the end. Timing on a loaded machine varies; read medians.
// Then the CPU cost of a true-stereo file against a stereo one of the same length (5 s at 48 kHz,
// within the venues' room): per run and kind, a fresh instance with the file renders 60 s of
// noise offline, as fast as it goes, at block 256; the process's CPU time (audio thread and
// workers) per second of audio, and the median over the runs of the true-stereo / stereo ratio.

#include "ToolOptions.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace
{
    constexpr double sessionRate = 48000.0;
    constexpr int block = 256;
    constexpr double fileRate = 96000.0;
    constexpr double fileSeconds = 10.0;
    constexpr double lowpassHz = 300.0;
    constexpr double decaySeconds = 2.0;
    constexpr double settleSeconds = 0.5;  // the venue plays alone this long first
    constexpr double timeoutSeconds = 20.0;
    constexpr int heardBlocks = 3;          // consecutive blocks below the threshold
    constexpr double thresholdRatio = 0.1;  // of the venue's difference share

    using Clock = std::chrono::steady_clock;

    double residentMegabytes()
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0;
        return 0.0;
    }

    constexpr double cpuFileSeconds = 5.0;
    constexpr double cpuRenderSeconds = 60.0;
    constexpr int trueStereoChannels = 4;

    void writeFile (const juce::File& file, double seconds = fileSeconds, double rateOfFile = fileRate, int channels = 2)
    {
        const int length = (int) (seconds * rateOfFile);
        juce::AudioBuffer<float> buffer (channels, length);
        std::mt19937 random (11);
        std::normal_distribution<float> normal;
        const auto a = (float) std::exp (-2.0 * juce::MathConstants<double>::pi * lowpassHz / rateOfFile);
        for (int c = 0; c < channels; ++c)
        {
            float y = 0.0f;
            for (int i = 0; i < length; ++i)
            {
                y = a * y + (1.0f - a) * normal (random);
                buffer.setSample (c, i, 0.5f * y * (float) std::exp (-i / (decaySeconds * rateOfFile)));
            }
        }
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rateOfFile, (unsigned) channels, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    struct Run
    {
        double readMs = -1.0, heardMs = -1.0;
        double bytesBefore = 0.0, bytesAfter = 0.0, residentBefore = 0.0, residentAfter = 0.0;
    };

    Run measure (const juce::File& file)
    {
        Run run;
        OstrafenAudioProcessor processor;
        auto* dryWet = processor.valueTreeState.getParameter ("dryWetState");
        dryWet->setValueNotifyingHost (1.0f);
        processor.prepareToPlay (sessionRate, block);
        run.bytesBefore = (double) processor.reverbs.getAllocatedBytes();
        run.residentBefore = residentMegabytes();

        std::atomic<bool> stop { false };
        std::atomic<int64_t> heardAtNs { -1 };
        std::atomic<int64_t> requestNs { -1 };
        const auto start = Clock::now();
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, block);
                juce::MidiBuffer midi;
                std::mt19937 random (3);
                std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
                double venueShare = 0.0;
                int venueBlocks = 0, below = 0;
                for (int64_t k = 0; ! stop; ++k)
                {
                    std::this_thread::sleep_until (start + std::chrono::nanoseconds ((int64_t) (1e9 * (double) (k * block) / sessionRate)));
                    for (int c = 0; c < 2; ++c)
                        for (int i = 0; i < block; ++i)
                            buffer.setSample (c, i, uniform (random));
                    processor.processBlock (buffer, midi);

                    double energy = 0.0, difference = 0.0;
                    const float* y = buffer.getReadPointer (0);
                    for (int i = 1; i < block; ++i)
                    {
                        energy += (double) y[i] * y[i];
                        difference += (double) (y[i] - y[i - 1]) * (y[i] - y[i - 1]);
                    }
                    const double share = energy > 0.0 ? difference / energy : 0.0;
                    const double now = (double) k * block / sessionRate;
                    if (requestNs.load() < 0)
                    {
                        if (now > settleSeconds * 0.5)
                            venueShare += share, ++venueBlocks;
                        continue;
                    }
                    below = share < thresholdRatio * venueShare / std::max (1, venueBlocks) ? below + 1 : 0;
                    if (below == heardBlocks && heardAtNs.load() < 0)
                        heardAtNs = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
                }
            });

        std::this_thread::sleep_for (std::chrono::duration<double> (settleSeconds));
        requestNs = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count();
        processor.userIrFile.loadInBackground (file);
        while (processor.userIrFile.playingId() == 0 && Clock::now() - start < std::chrono::duration<double> (timeoutSeconds))
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        run.readMs = 1e-6 * (double) (std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count() - requestNs);
        while (heardAtNs.load() < 0 && Clock::now() - start < std::chrono::duration<double> (timeoutSeconds))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        if (heardAtNs.load() >= 0)
            run.heardMs = 1e-6 * (double) (heardAtNs.load() - requestNs);
        // The first reverb is released once the crossfade is over.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        run.bytesAfter = (double) processor.reverbs.getAllocatedBytes();
        run.residentAfter = residentMegabytes();
        stop = true;
        audio.join();
        processor.releaseResources();
        return run;
    }

    double processCpuSeconds()
    {
        timespec now {};
        clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &now);
        return (double) now.tv_sec + 1e-9 * (double) now.tv_nsec;
    }

    // CPU seconds (every thread of the process) per second of audio that an instance playing the
    // file spends rendering offline.
    double cpuPerAudioSecond (const juce::File& file)
    {
        OstrafenAudioProcessor processor;
        processor.valueTreeState.getParameter ("dryWetState")->setValueNotifyingHost (1.0f);
        if (processor.userIrFile.loadNow (file).isNotEmpty())
            return -1.0;
        processor.setNonRealtime (true);
        processor.prepareToPlay (sessionRate, block);
        // The noise is made first: the clock then counts the processing alone, on every thread
        // (the workers' jobs run between the calls too).
        const int blocks = (int) (cpuRenderSeconds * sessionRate / block);
        std::vector<juce::AudioBuffer<float>> noise;
        std::mt19937 random (5);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        for (int k = 0; k < blocks; ++k)
        {
            auto& buffer = noise.emplace_back (2, block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample (c, i, uniform (random));
        }
        juce::MidiBuffer midi;
        const double before = processCpuSeconds();
        for (auto& buffer : noise)
            processor.processBlock (buffer, midi);
        const double spent = processCpuSeconds() - before;
        processor.releaseResources();
        return spent / cpuRenderSeconds;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }
}

int main (int argc, char** argv)
{
    constexpr long defaultRuns = 5, maximumRuns = 1000;
    const ToolOptions::OptionTable optionTable {
        "ostrafen-irfile-profile",
        "usage: ostrafen-irfile-profile [--runs N]\n"
        "  --runs N   runs of each measurement, 1 ... 1000 (default 5); medians over them\n"
        "How long a 10 s stereo 96 kHz IR file takes to be read and heard in an instance playing\n"
        "live at 48 kHz, the memory it adds, and the CPU of a true-stereo file against a stereo one.\n",
        { "--runs" }
    };
    const auto parsed = ToolOptions::parse (argc, argv, optionTable);
    if (! parsed.line)
        return parsed.exitStatus;
    const auto runsText = parsed.line->value ("--runs").value_or (std::to_string (defaultRuns));
    const auto runsGiven = ToolOptions::wholeNumber (runsText, 1, maximumRuns);
    if (! runsGiven)
        return ToolOptions::badValue (optionTable, "--runs", runsText, "a whole number 1 ... " + std::to_string (maximumRuns));
    const int runs = static_cast<int> (*runsGiven);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto file = juce::File::createTempFile (".wav");
    writeFile (file);
    std::printf ("10 s stereo 96 kHz file (%.1f MB) into a 48 kHz session, block %d, real time\n", (double) file.getSize() / 1e6, block);
    std::printf ("%4s %10s %10s %16s %16s %12s %12s\n", "run", "read ms", "heard ms", "reverb MB before", "reverb MB after",
                 "RSS MB before", "RSS MB after");
    std::vector<double> read, heard, after;
    for (int r = 0; r < runs; ++r)
    {
        const auto run = measure (file);
        std::printf ("%4d %10.1f %10.1f %16.1f %16.1f %12.1f %12.1f\n", r + 1, run.readMs, run.heardMs, run.bytesBefore / 1e6,
                     run.bytesAfter / 1e6, run.residentBefore, run.residentAfter);
        read.push_back (run.readMs);
        heard.push_back (run.heardMs);
        after.push_back (run.bytesAfter / 1e6);
    }
    std::printf ("median: read %.1f ms, heard %.1f ms after the request; reverb heap with the file %.1f MB\n", median (read),
                 median (heard), median (after));
    file.deleteFile();

    // Stereo and true stereo alternate, so that the machine's drift reaches both alike.
    const std::array<juce::File, 2> files { juce::File::createTempFile (".wav"), juce::File::createTempFile (".wav") };
    writeFile (files[0], cpuFileSeconds, sessionRate, 2);
    writeFile (files[1], cpuFileSeconds, sessionRate, trueStereoChannels);
    std::printf ("\nCPU: %.0f s stereo and true-stereo files at %.0f kHz, %.0f s of noise offline, block %d\n", cpuFileSeconds,
                 sessionRate / 1000.0, cpuRenderSeconds, block);
    std::printf ("%4s %22s %22s %8s\n", "run", "stereo ms per s", "true stereo ms per s", "ratio");
    std::vector<double> ratios, stereoCosts, trueStereoCosts;
    for (int r = 0; r < runs; ++r)
    {
        const double stereo = cpuPerAudioSecond (files[0]);
        const double trueStereo = cpuPerAudioSecond (files[1]);
        std::printf ("%4d %22.2f %22.2f %8.2f\n", r + 1, 1e3 * stereo, 1e3 * trueStereo, trueStereo / stereo);
        stereoCosts.push_back (stereo);
        trueStereoCosts.push_back (trueStereo);
        ratios.push_back (trueStereo / stereo);
    }
    std::printf ("median: stereo %.2f ms, true stereo %.2f ms of CPU per second of audio; true stereo / stereo %.2f\n",
                 1e3 * median (stereoCosts), 1e3 * median (trueStereoCosts), median (ratios));
    for (const auto& f : files)
        f.deleteFile();
    return 0;
}
