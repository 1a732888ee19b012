/*
 * Tests the processor's user IR file: loading, playing, saving into and restoring from the state
 * chunk, and reporting errors. Helpers write decaying-noise WAV files, set and read the IR index
 * parameter, save and restore chunks, and pull the "IrFile" child out of a chunk's XML. They also
 * render an impulse offline into a fixed-length vector, so two renders can be compared exactly.
 * Each test gets a fresh temp folder holding "Hall Ä.wav" (6000 samples, seed 1) and a processor
 * set to IR index 3. Tests then load, replace, delete or corrupt that file and check the status,
 * the chunk and the rendered sound.
 */
#include "Eventually.h"
#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;

    // A short IR file (stereo, or true stereo with four channels): decaying noise, a different
    // seed per call.
    void writeIrFile (const juce::File& file, int length, int seed, int channels = 2)
    {
        // A fixed seed gives the same samples on every call. Rewriting with seed 1 recreates the
        // saved file's content, while seed 2 makes a different one.
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, (random.nextFloat() - 0.5f) * std::exp (-(float) i / 3000.0f));
        // The old file is deleted first, because a JUCE output stream on an existing file appends
        // at its end.
        file.deleteFile();
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned) channels, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer now owns the stream, so the pointer is released only after the writer exists.
        // If creation fails, the unique_ptr still deletes the stream.
        stream.release();
        writer->writeFromAudioSampleBuffer (buffer, 0, length);
    }

    float irIndexOf (OstrafenAudioProcessor& processor)
    {
        // The raw value is in plain units, such as 3.0, not normalised.
        return processor.valueTreeState.getRawParameterValue (OstrafenParameters::irIndexId)->load();
    }

    void setIrIndex (OstrafenAudioProcessor& processor, float index)
    {
        auto* parameter = processor.valueTreeState.getParameter (OstrafenParameters::irIndexId);
        // Plain to normalised: index 3 in 1…6 becomes (3 − 1) / 5 = 0.4.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (index));
    }

    juce::MemoryBlock saved (OstrafenAudioProcessor& processor)
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        return chunk;
    }

    void restore (OstrafenAudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    }

    // The file element of a chunk, or null.
    std::unique_ptr<juce::XmlElement> fileElementOf (const juce::MemoryBlock& chunk)
    {
        // A chunk that is not JUCE binary XML yields null here.
        auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
        if (xml == nullptr)
            return nullptr;
        // The child is copied so the result outlives the parsed document.
        if (auto* file = xml->getChildByName ("IrFile"))
            return std::make_unique<juce::XmlElement> (*file);
        return nullptr;
    }

    // An exact offline render of an impulse: what the processor plays.
    std::vector<float> impulseResponse (OstrafenAudioProcessor& processor)
    {
        // Preparation happens on each call, and resources are released at the end, so one
        // processor can be rendered many times. Forty blocks of 512 give 20480 samples per
        // channel. The vector stores each block's left samples, then its right samples.
        processor.setNonRealtime (true);
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::vector<float> response;
        for (int k = 0; k < 40; ++k)
        {
            buffer.clear();
            if (k == 0)
                buffer.setSample (0, 0, 1.0f), buffer.setSample (1, 0, 1.0f);
            processor.processBlock (buffer, midi);
            response.insert (response.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
            response.insert (response.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
        }
        processor.releaseResources();
        return response;
    }

    class ProcessorIrFile : public testing::Test
    {
    protected:
        // createTempFile only picks an unused name; SetUp turns it into a directory.
        juce::File folder = juce::File::createTempFile ("ostrafen-processor-ir");
        // The non-ASCII name checks that the name survives the chunk's XML unchanged.
        juce::File irFile = folder.getChildFile ("Hall Ä.wav");
        OstrafenAudioProcessor processor;

        void SetUp() override
        {
            folder.createDirectory();
            writeIrFile (irFile, 6000, 1);
            // Index 3 differs from the default of 1, so tests can tell whether loading or
            // restoring touched it.
            setIrIndex (processor, 3.0f);
        }
        void TearDown() override { folder.deleteRecursively(); }
    };
}

TEST_F (ProcessorIrFile, aLoadedFilePlaysLeavesIrIndexAloneAndRoundTripsThroughTheState)
{
    const auto venue = impulseResponse (processor);
    // The same file path is rewritten with the same seed as stereo, then as four channels.
    for (const int channels : { 2, 4 })  // stereo, true stereo
    {
        SCOPED_TRACE (channels);
        writeIrFile (irFile, 6000, 1, channels);
        // loadNow returns an empty string on success and an error message otherwise.
        ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
        EXPECT_EQ (irIndexOf (processor), 3.0f);
        EXPECT_EQ (processor.userIrFile.getStatus().description.numChannels, channels);
        const auto withFile = impulseResponse (processor);
        EXPECT_NE (withFile, venue);

        const auto chunk = saved (processor);
        const auto element = fileElementOf (chunk);
        ASSERT_NE (element, nullptr);
        EXPECT_EQ (element->getStringAttribute ("path"), irFile.getFullPathName());
        EXPECT_EQ (element->getStringAttribute ("name"), "Hall Ä.wav");
        // The chunk records the file's length in samples along with its path and name.
        EXPECT_EQ (element->getStringAttribute ("length"), "6000");

        OstrafenAudioProcessor restored;
        restore (restored, chunk);
        const auto status = restored.userIrFile.getStatus();
        EXPECT_TRUE (status.chosen && status.playing);
        EXPECT_TRUE (status.message.isEmpty());
        EXPECT_EQ (irIndexOf (restored), 3.0f);
        // A new instance restored from the chunk renders sample for sample what the loaded one
        // did.
        EXPECT_EQ (impulseResponse (restored), withFile);
    }
}

TEST_F (ProcessorIrFile, aMissingOrChangedFileShowsNotFoundPlaysTheVenueAndStaysInTheState)
{
    ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
    const auto chunk = saved (processor);

    OstrafenAudioProcessor venueOnly;
    setIrIndex (venueOnly, 3.0f);
    const auto venue = impulseResponse (venueOnly);

    // Gone, or another file under the same name, shorter or longer.
    for (const int replacement : { 0, 5000, 9000 })
    {
        SCOPED_TRACE (replacement);
        // Zero deletes the file; 5000 and 9000 rewrite it with another seed and a length other
        // than the saved 6000. All three cases are reported as not found.
        if (replacement == 0)
            irFile.deleteFile();
        else
            writeIrFile (irFile, replacement, 2);

        OstrafenAudioProcessor restored;
        restore (restored, chunk);
        const auto status = restored.userIrFile.getStatus();
        EXPECT_TRUE (status.chosen);
        EXPECT_FALSE (status.playing);
        EXPECT_EQ (status.message, "IR file not found: Hall Ä.wav");
        // The restored instance falls back to the venue at index 3, matching an instance that
        // never had a file.
        EXPECT_EQ (impulseResponse (restored), venue);

        // Saved again, the chunk still names the file.
        const auto element = fileElementOf (saved (restored));
        ASSERT_NE (element, nullptr);
        EXPECT_EQ (element->getStringAttribute ("path"), irFile.getFullPathName());
        // The saved length stays 6000, not the replacement's length.
        EXPECT_EQ (element->getStringAttribute ("length"), "6000");
    }
}

TEST_F (ProcessorIrFile, choosingAVenueOrLoadingAChunkFromBeforeReplacesTheFile)
{
    OstrafenAudioProcessor fresh;
    const auto oldChunk = saved (fresh);  // no file element, as every chunk before files
    ASSERT_EQ (fileElementOf (oldChunk), nullptr);

    ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
    // Setting the index by parameter drops the file: it is no longer chosen, nothing plays from a
    // file, and the chunk has no file element.
    setIrIndex (processor, 5.0f);  // automation or the chooser
    EXPECT_FALSE (processor.userIrFile.getStatus().chosen);
    // An id of 0 means no file plays.
    EXPECT_EQ (processor.userIrFile.playingId(), 0u);
    EXPECT_EQ (fileElementOf (saved (processor)), nullptr);

    ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
    // A chunk without a file element clears the file, and its index of 1 replaces the current 3.
    restore (processor, oldChunk);
    EXPECT_FALSE (processor.userIrFile.getStatus().chosen);
    EXPECT_EQ (irIndexOf (processor), 1.0f);
    // After that, it sounds the same as a processor that never had a file.
    EXPECT_EQ (impulseResponse (processor), impulseResponse (fresh));
}

TEST_F (ProcessorIrFile, aBadFileKeepsWhatPlaysAndSaysWhyOnceAndABackgroundLoadArrives)
{
    ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
    const auto playing = processor.userIrFile.playingId();
    const auto bad = folder.getChildFile ("bad.wav");
    bad.replaceWithText ("no audio");
    // A load that fails returns its reason and stores the same text in the status.
    const auto error = processor.userIrFile.loadNow (bad);
    EXPECT_EQ (error, "Cannot load bad.wav: not a WAV, AIFF, FLAC or Ogg Vorbis file, or its header is damaged");
    // The failed load leaves the previous file playing, with its path still in the status.
    EXPECT_EQ (processor.userIrFile.playingId(), playing);
    const auto status = processor.userIrFile.getStatus();
    EXPECT_EQ (status.message, error);
    EXPECT_EQ (status.path, irFile.getFullPathName());

    const auto other = folder.getChildFile ("other.wav");
    writeIrFile (other, 4000, 3);
    // The background load returns at once, so the test polls until the status names the new file.
    processor.userIrFile.loadInBackground (other);
    ASSERT_TRUE (eventually ([&] { return processor.userIrFile.getStatus().path == other.getFullPathName(); }));
    EXPECT_NE (processor.userIrFile.playingId(), playing);
    EXPECT_TRUE (processor.userIrFile.getStatus().message.isEmpty());
}

TEST_F (ProcessorIrFile, aRestoredFileThatIsThereButCannotBeReadSaysWhyAsALoadByHandDoes)
{
    ASSERT_TRUE (processor.userIrFile.loadNow (irFile).isEmpty());
    const auto chunk = saved (processor);

    // Two unreadable cases: a text file under the IR's name, and a folder under that name.
    for (const bool folderInItsPlace : { false, true })
    {
        SCOPED_TRACE (folderInItsPlace ? "a folder" : "not audio");
        irFile.deleteRecursively();
        if (folderInItsPlace)
            irFile.createDirectory();
        else
            irFile.replaceWithText ("no audio");

        OstrafenAudioProcessor byHand;
        // A fresh instance loads the same path by hand to get the expected reason.
        const auto reason = byHand.userIrFile.loadNow (irFile);
        ASSERT_TRUE (reason.isNotEmpty());

        OstrafenAudioProcessor restored;
        restore (restored, chunk);
        const auto status = restored.userIrFile.getStatus();
        EXPECT_TRUE (status.chosen);
        EXPECT_FALSE (status.playing);
        // Restoring reports the same reason as a load by hand, not "not found", because the path
        // exists.
        EXPECT_EQ (status.message, reason);
        EXPECT_EQ (status.path, irFile.getFullPathName());
    }
}
