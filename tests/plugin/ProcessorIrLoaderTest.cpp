#include "Eventually.h"
#include "ReverbSwapTestAccess.h"
#include "engine/DspThreadTestAccess.h"
#include "plugin/OstrafenPluginProcessor.h"
#include "reverb/ReverbTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    // An IR file of decaying noise, at fileRate.
    void writeIr (const juce::File& file, double seconds, int channels, int seed, double fileRate = rate)
    {
        const int length = (int) (seconds * fileRate);
        juce::AudioBuffer<float> buffer (channels, length);
        juce::Random random (seed);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / (float) (1.5 * fileRate)));
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), fileRate, (unsigned) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    void setWetOnly (OstrafenAudioProcessor& processor)
    {
        processor.valueTreeState.getParameter ("dryWetState")->setValueNotifyingHost (1.0f);
    }

    // The state of a wet-only instance that plays file.
    juce::MemoryBlock stateNaming (const juce::File& file)
    {
        OstrafenAudioProcessor saver;
        setWetOnly (saver);
        EXPECT_TRUE (saver.userIrFile.loadNow (file).isEmpty());
        juce::MemoryBlock chunk;
        saver.getStateInformation (chunk);
        return chunk;
    }

    void restore (OstrafenAudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    // Calls of silence, or of noise (the stages then issue jobs).
    void play (OstrafenAudioProcessor& processor, int calls, bool noise = false, int callLength = block)
    {
        juce::AudioBuffer<float> buffer (2, callLength);
        juce::MidiBuffer midi;
        std::minstd_rand random (5);
        std::uniform_real_distribution<float> sample (-0.5f, 0.5f);
        for (int k = 0; k < calls; ++k)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < callLength; ++i)
                    buffer.setSample (c, i, noise ? sample (random) : 0.0f);
            processor.processBlock (buffer, midi);
        }
    }

    // The left output's response to an impulse, over `samples`, from where the processor stands.
    std::vector<float> impulseResponse (OstrafenAudioProcessor& processor, int samples)
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> response;
        for (int k = 0; k * block < samples; ++k)
        {
            buffer.clear();
            if (k == 0)
                buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
            processor.processBlock (buffer, midi);
            response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return response;
    }

    // What a fresh offline instance restored from chunk plays.
    std::vector<float> freshResponse (const juce::MemoryBlock& chunk, int samples, double sessionRate = rate)
    {
        OstrafenAudioProcessor fresh;
        restore (fresh, chunk);
        fresh.setNonRealtime (true);
        fresh.prepareToPlay (sessionRate, block);
        return impulseResponse (fresh, samples);
    }

    // The largest difference from `from` on, relative to the expected peak.
    float relativeError (const std::vector<float>& actual, const std::vector<float>& expected, size_t from = 0)
    {
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = from; i < std::min (actual.size(), expected.size()); ++i)
        {
            peak = std::max (peak, std::abs (expected[i]));
            worst = std::max (worst, std::abs (actual[i] - expected[i]));
        }
        return peak > 0.0f ? worst / peak : 1.0f;
    }

    class ProcessorIrLoader : public testing::Test
    {
    protected:
        juce::File folder = juce::File::createTempFile ("ostrafen-ir-loader");
        // Longer than the venues' room (5.5 s): each goes to the other reverb.
        juce::File first = folder.getChildFile ("first.wav");
        juce::File second = folder.getChildFile ("second.wav");
        OstrafenAudioProcessor processor;

        void SetUp() override
        {
            folder.createDirectory();
            writeIr (first, 7.0, 2, 1);
            writeIr (second, 8.0, 2, 2);
            setWetOnly (processor);
        }
        void TearDown() override { folder.deleteRecursively(); }

        // Samples from which a crossfade to the other reverb is over, with margin.
        static constexpr size_t afterFade = 3 * 1440;
        static constexpr int responseSamples = 24000;
    };
}

TEST_F (ProcessorIrLoader, withTheHostStoppedTheLastOfTwoStatesPlaysWhenProcessingResumesAndIsNamed)
{
    const auto chunkFirst = stateNaming (first);
    const auto chunkSecond = stateNaming (second);
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);
    play (processor, 4);

    // The host stops; a project's states arrive. Neither waits for the audio thread.
    restore (processor, chunkFirst);
    restore (processor, chunkSecond);
    const auto status = processor.userIrFile.getStatus();
    EXPECT_EQ (status.path, second.getFullPathName());
    EXPECT_TRUE (status.playing);
    EXPECT_TRUE (status.message.isEmpty()) << status.message;

    // Play resumes (no prepare): once the crossfade from the venue is over, the second file plays.
    const auto actual = impulseResponse (processor, responseSamples);
    EXPECT_LE (relativeError (actual, freshResponse (chunkSecond, responseSamples), afterFade), 1e-4f);
}

TEST_F (ProcessorIrLoader, aStateArrivingDuringACrossfadeWithTheHostStoppedPlaysOnceTheFadeEnds)
{
    const auto chunkSecond = stateNaming (second);
    processor.setNonRealtime (true);
    processor.prepareToPlay (rate, block);
    play (processor, 4);
    ASSERT_TRUE (processor.userIrFile.loadNow (first).isEmpty());
    play (processor, 1);  // the crossfade to the first file begins, and the host stops

    restore (processor, chunkSecond);
    EXPECT_EQ (processor.userIrFile.getStatus().path, second.getFullPathName());

    // Play resumes: the first crossfade ends, then the second file comes in.
    play (processor, 40);
    const auto actual = impulseResponse (processor, responseSamples);
    EXPECT_LE (relativeError (actual, freshResponse (chunkSecond, responseSamples)), 1e-4f);
}

TEST_F (ProcessorIrLoader, aCallDuringACrossfadeMakesOneWakeUpSystemCallAtMost)
{
    // Real time, noise: the worker stages of both reverbs issue jobs, at block phases that
    // differ by the two calls the first played alone.
    processor.setNonRealtime (false);
    processor.prepareToPlay (rate, block);
    play (processor, 2, true);
    ASSERT_TRUE (processor.userIrFile.loadNow (first).isEmpty());
    ASSERT_TRUE (eventually ([&] { return OstrafenReverbSwapTestAccess::published (processor.reverbs); }));

    uint64_t most = 0;
    const int fadeCalls = 2 * (int) std::ceil (OstrafenReverbSwap::fadeSeconds * rate / block);
    for (int k = 0; k < fadeCalls; ++k)
    {
        const auto before = DspThreadTestAccess::wakeCallsMadeHere();
        play (processor, 1, true);
        most = std::max (most, DspThreadTestAccess::wakeCallsMadeHere() - before);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));  // the workers go back to sleep
    }
    EXPECT_LE (most, 1u);
}

TEST_F (ProcessorIrLoader, theIncomingReverbBuildsOnlyItsFileWhileTheAudioThreadRuns)
{
    // A true-stereo file needs four IR channels per set, a long one more length: each load goes
    // to the other reverb.
    const auto trueStereo = folder.getChildFile ("true-stereo.wav");
    writeIr (trueStereo, 3.0, 4, 3);
    processor.setNonRealtime (false);
    processor.prepareToPlay (rate, 64);

    std::atomic<bool> stop { false };
    std::thread audio (
        [&]
        {
            while (! stop)
                play (processor, 1, true, 64);
        });
    std::array<uint64_t, 2> builds {};
    bool allBuiltOnlyTheirFile = true;
    for (int k = 0; k < 6 && allBuiltOnlyTheirFile; ++k)
    {
        for (int r = 0; r < 2; ++r)
            builds[(size_t) r] = ReverbAccess::irBuilds (OstrafenReverbSwapTestAccess::reverb (processor.reverbs, r));
        ASSERT_TRUE (processor.userIrFile.loadNow (k % 2 == 0 ? first : trueStereo).isEmpty());
        // The fade's end leaves the reverb faded out released by the loader thread.
        ASSERT_TRUE (eventually ([&] { return OstrafenReverbSwapTestAccess::settled (processor.reverbs); }));
        for (int r = 0; r < 2; ++r)
            allBuiltOnlyTheirFile &=
                ReverbAccess::irBuilds (OstrafenReverbSwapTestAccess::reverb (processor.reverbs, r)) == builds[(size_t) r];
    }
    stop = true;
    audio.join();
    EXPECT_TRUE (allBuiltOnlyTheirFile);
}

namespace
{
    // A file the reader accepts, in a session whose rate makes it longer than the venues' room
    // many times over.
    struct CapacityCase
    {
        const char* name;
        double sessionRate;
        double seconds;
        int channels;
    };
    [[maybe_unused]] void PrintTo (const CapacityCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ProcessorIrCapacity : public testing::TestWithParam<CapacityCase>
    {};
}

TEST_P (ProcessorIrCapacity, aFileTheReaderAcceptsPlaysAtTheSessionRate)
{
    const auto& param = GetParam();
    const auto folder = juce::File::createTempFile ("ostrafen-ir-capacity");
    folder.createDirectory();
    const auto file = folder.getChildFile ("long.wav");
    writeIr (file, param.seconds, param.channels, 4);
    const int samples = (int) (0.25 * param.sessionRate);

    OstrafenAudioProcessor processor;
    setWetOnly (processor);
    processor.setNonRealtime (true);
    processor.prepareToPlay (param.sessionRate, block);
    const auto venue = impulseResponse (processor, samples);

    // Loaded while the venue plays: after the crossfade, what an instance restored with the file
    // plays, not the venue.
    const auto error = processor.userIrFile.loadNow (file);
    EXPECT_TRUE (error.isEmpty()) << error;
    EXPECT_TRUE (processor.userIrFile.getStatus().message.isEmpty());
    const auto withFile = impulseResponse (processor, samples);
    const auto afterFade = (size_t) (3 * OstrafenReverbSwap::fadeSeconds * param.sessionRate);
    EXPECT_GT (relativeError (withFile, venue, afterFade), 0.1f);
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    processor.releaseResources();
    EXPECT_LE (relativeError (withFile, freshResponse (chunk, samples, param.sessionRate), afterFade), 1e-4f);
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Rates, ProcessorIrCapacity,
                          testing::Values (CapacityCase { "at192kHz25s", 192000.0, 25.0, 2 },
                                           CapacityCase { "at384kHz30s", 384000.0, 30.0, 1 }),
                          [] (const testing::TestParamInfo<CapacityCase>& caseInfo) { return std::string (caseInfo.param.name); });
