#include "AllocationCounter.h"
#include "ReverbSwapTestAccess.h"
#include "ThreadStartCounter.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;

    // An IR file of decaying noise.
    void writeIr (const juce::File& file, double seconds, int channels)
    {
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (channels, length);
        juce::Random random (7);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / (float) (1.5 * rate)));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, (unsigned) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    void setWetOnly (OstrafenAudioProcessor& processor)
    {
        auto* dryWet = processor.valueTreeState.getParameter ("dryWetState");
        dryWet->setValueNotifyingHost (1.0f);
    }

    // The wet response to an impulse, offline, from where the processor stands.
    std::vector<float> impulseResponse (OstrafenAudioProcessor& processor, int blocks)
    {
        processor.setNonRealtime (true);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> response;
        for (int k = 0; k < blocks; ++k)
        {
            buffer.clear();
            if (k == 0)
                buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
            processor.processBlock (buffer, midi);
            response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        return response;
    }
}

namespace
{
    // Files that do not fit the room a prepare makes without a file (the venues': 5.5 s of two IR
    // channels): longer, or true stereo (four IR channels).
    struct RoomCase
    {
        const char* name;
        double seconds;
        int channels;
        double growth;  // at least this factor of the reverb's heap bytes
    };
    [[maybe_unused]] void PrintTo (const RoomCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ProcessorLongIr : public testing::TestWithParam<RoomCase>
    {};
}

TEST_P (ProcessorLongIr, aFileBeyondThePreparedRoomGrowsItInTheBackgroundAndPlaysWithoutAllocatingOnTheAudioThread)
{
    const auto& param = GetParam();
    const auto folder = juce::File::createTempFile ("long-ir");
    folder.createDirectory();
    const auto file = folder.getChildFile ("long.wav");
    writeIr (file, param.seconds, param.channels);

    OstrafenAudioProcessor processor;
    setWetOnly (processor);
    processor.prepareToPlay (rate, block);
    const auto bytesBefore = processor.reverbs.getAllocatedBytes();

    std::atomic<bool> loaded { false };
    juce::String error;
    std::thread loader (
        [&]
        {
            error = processor.userIrFile.loadNow (file);
            loaded = true;
        });

    // The host's audio thread goes on meanwhile, in real time, and never allocates, until the
    // crossfade to the reverb prepared for the file is over and the one it replaced is released.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    long allocations = 0, threadStarts = 0;
    for (int k = 0; k < 20000 && ! (loaded && OstrafenReverbSwapTestAccess::settled (processor.reverbs)); ++k)
    {
        buffer.clear();
        allocation_counter::start();
        thread_start_counter::start();
        processor.processBlock (buffer, midi);
        threadStarts += thread_start_counter::stop();
        allocations += allocation_counter::stop();
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    loader.join();
    ASSERT_TRUE (error.isEmpty()) << error;
    // The file and the longest pre-delay, or the venues' 10 s.
    EXPECT_NEAR (processor.getTailLengthSeconds(), std::max (10.0, param.seconds + 0.25), 1e-9);
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (threadStarts, 0);

    // One reverb with room for the file remains; the one it replaced is released.
    EXPECT_TRUE (OstrafenReverbSwapTestAccess::settled (processor.reverbs));
    const auto bytesAfter = processor.reverbs.getAllocatedBytes();
    EXPECT_GT ((double) bytesAfter, (double) bytesBefore * param.growth);

    // It plays what an instance prepared with the file plays.
    OstrafenAudioProcessor fresh;
    setWetOnly (fresh);
    ASSERT_TRUE (fresh.userIrFile.loadNow (file).isEmpty());
    fresh.setNonRealtime (true);
    fresh.prepareToPlay (rate, block);
    const int blocks = (int) ((param.seconds + 0.5) * rate / block);
    const auto expected = impulseResponse (fresh, blocks);
    const auto actual = impulseResponse (processor, blocks);
    ASSERT_EQ (actual.size(), expected.size());
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max (peak, std::abs (expected[i]));
        worst = std::max (worst, std::abs (actual[i] - expected[i]));
    }
    EXPECT_GT (peak, 0.0f);
    EXPECT_LE (worst, 1e-4f * peak);
    // Sound in the file's last second: past what the venues' room holds for a long file.
    float late = 0.0f;
    for (size_t i = (size_t) ((param.seconds - 1.0) * rate); i < (size_t) ((param.seconds - 0.5) * rate); ++i)
        late = std::max (late, std::abs (actual[i]));
    EXPECT_GT (late, 1e-4f * peak);
    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Rooms, ProcessorLongIr,
                          testing::Values (RoomCase { "longStereo", 11.0, 2, 1.5 }, RoomCase { "trueStereo", 3.0, 4, 1.25 }),
                          [] (const testing::TestParamInfo<RoomCase>& caseInfo) { return std::string (caseInfo.param.name); });
