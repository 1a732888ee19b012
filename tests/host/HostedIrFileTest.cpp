// An IR file in the state of the plug-in loaded from its bundle, as a host saves and reloads a
// project: the file plays after the reload, and a missing file keeps its place in the state.

#include "OstrafenHost.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;
    // The file's IR is silent before this sample; every venue sounds within its first block.
    constexpr int fileOnset = 2000;
    constexpr int fileLength = 6000;
    constexpr int renderBlocks = 40;

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = OstrafenHost::loadPlugin (juce::File (OSTRAFEN_BUNDLE_PATH), sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // The sample at which the wet-only answer to an impulse first sounds (offline), or -1.
    int firstSound (juce::AudioPluginInstance& instance)
    {
        EXPECT_TRUE (OstrafenHost::setParameter (instance, "dryWetState", -1.0f, 1.0f, 1.0f));
        EXPECT_TRUE (OstrafenHost::prepare (instance, 2, sampleRate, blockSize, true));
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // The first blocks play the crossfade to the restored IR; the impulse comes after it.
        constexpr int impulseBlock = 20;
        for (int block = 0; block < impulseBlock + renderBlocks; ++block)
        {
            buffer.clear();
            if (block == impulseBlock)
                buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
            instance.processBlock (buffer, midi);
            for (int i = 0; block >= impulseBlock && i < blockSize; ++i)
                if (std::abs (buffer.getSample (0, i)) > 1.0e-6f)
                    return (block - impulseBlock) * blockSize + i;
        }
        return -1;
    }

    juce::MemoryBlock saved (juce::AudioPluginInstance& instance)
    {
        juce::MemoryBlock chunk;
        instance.getStateInformation (chunk);
        return chunk;
    }

    void writeIrFile (const juce::File& file)
    {
        auto ir = WavFiles::noiseBurst (2, fileLength);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < fileOnset; ++i)
                ir.setSample (c, i, 0.0f);
        ASSERT_TRUE (WavFiles::write (file, ir, sampleRate));
    }
}

TEST (HostedIrFile, aSavedFileIsReadOnReloadAndAMissingOneStaysInTheStateUntilItIsBack)
{
    const WavFiles::ScratchDirectory scratch;
    const auto irFile = scratch["room.wav"];
    writeIrFile (irFile);

    auto original = load();
    ASSERT_NE (original, nullptr);
    ASSERT_TRUE (OstrafenHost::setIrFile (*original, irFile.getFullPathName(), irFile.getFileName(), fileLength));
    ASSERT_EQ (firstSound (*original), fileOnset);
    const auto project = saved (*original);

    // Reloaded with the file in place: the file plays.
    auto reloaded = load();
    ASSERT_NE (reloaded, nullptr);
    reloaded->setStateInformation (project.getData(), (int) project.getSize());
    EXPECT_EQ (firstSound (*reloaded), fileOnset);

    // Reloaded with the file gone: a venue plays, and the project saved again still names the
    // file, which plays once it is back.
    ASSERT_TRUE (irFile.deleteFile());
    auto withoutFile = load();
    ASSERT_NE (withoutFile, nullptr);
    withoutFile->setStateInformation (project.getData(), (int) project.getSize());
    const int venueOnset = firstSound (*withoutFile);
    EXPECT_GE (venueOnset, 0);
    EXPECT_LT (venueOnset, blockSize);
    const auto savedAgain = saved (*withoutFile);

    writeIrFile (irFile);
    auto fileBack = load();
    ASSERT_NE (fileBack, nullptr);
    fileBack->setStateInformation (savedAgain.getData(), (int) savedAgain.getSize());
    EXPECT_EQ (firstSound (*fileBack), fileOnset);
}
