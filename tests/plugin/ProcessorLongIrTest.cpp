#include "AllocationCounter.h"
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

    // An IR file longer than the longest venue (the room a prepare makes without a file).
    void writeLongIr (const juce::File& file, double seconds)
    {
        const int length = (int) (seconds * rate);
        juce::AudioBuffer<float> buffer (2, length);
        juce::Random random (7);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / (float) (1.5 * rate)));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 2, 32, {}, 0));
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

TEST (ProcessorLongIr, aFileLongerThanThePreparedRoomGrowsItInTheBackgroundAndPlaysWithoutAllocatingOnTheAudioThread)
{
    const auto folder = juce::File::createTempFile ("long-ir");
    folder.createDirectory();
    const auto file = folder.getChildFile ("long.wav");
    writeLongIr (file, 11.0);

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

    // The host's audio thread goes on meanwhile, in real time, and never allocates.
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    long allocations = 0, threadStarts = 0;
    for (int k = 0; k < 20000 && ! loaded; ++k)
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
    EXPECT_NEAR (processor.getTailLengthSeconds(), 11.25, 1e-9);  // the file and the longest pre-delay
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (threadStarts, 0);

    // One reverb with room for 11 s remains; the one it replaced is released.
    const auto bytesAfter = processor.reverbs.getAllocatedBytes();
    EXPECT_GT (bytesAfter, bytesBefore * 3 / 2);

    // It plays what an instance prepared with the file plays.
    OstrafenAudioProcessor fresh;
    setWetOnly (fresh);
    ASSERT_TRUE (fresh.userIrFile.loadNow (file).isEmpty());
    fresh.setNonRealtime (true);
    fresh.prepareToPlay (rate, block);
    const int blocks = (int) (11.5 * rate / block);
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
    // Sound 10 s in: past what the venues' room holds.
    float late = 0.0f;
    for (size_t i = (size_t) (10.0 * rate); i < (size_t) (10.5 * rate); ++i)
        late = std::max (late, std::abs (actual[i]));
    EXPECT_GT (late, 1e-4f * peak);
    folder.deleteRecursively();
}
