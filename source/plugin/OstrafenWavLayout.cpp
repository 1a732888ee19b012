/*
 * Walks a WAV file's RIFF chunks to learn its sample format, where its samples start and how many
 * whole frames the file really holds, and offers a reader that plays 64-bit float frames as 32-bit
 * floats. read fills a Layout from the format chunk and stops at the first data chunk that follows
 * it. createFloat64Reader takes such a Layout, so read has to succeed first: the reader seeks from
 * its dataStart and trusts its channel count and presentFrames.
 */
#include "plugin/OstrafenWavLayout.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    constexpr int integerFormat = 1;
    constexpr int floatFormat = 3;
    constexpr int extensibleFormat = 0xfffe;
    constexpr int chunkHeaderBytes = 8;
    // The format chunk: tag, channels, rate, byte rate, block align, bits; then, for the
    // extensible format, its extension (size, valid bits, channel mask) and the subformat GUID,
    // whose first two bytes are the plain format tag.
    constexpr int plainFormatBytes = 16;
    // 16 plain bytes, then 2 of extension size, 2 of valid bits and 4 of channel mask: 16 + 2 + 2
    // + 4 = 24.
    constexpr int subformatOffset = 24;
    // 26 bytes reach the subformat's tag; a shorter extensible chunk keeps the tag 0xfffe and its
    // data chunk is refused.
    constexpr int extensibleFormatBytes = subformatOffset + 2;
    constexpr int float64Bytes = 8;

    // Four ASCII bytes read as a little-endian word, as InputStream::readInt reads the chunk ids.
    juce::uint32 chunkId (const char* name)
    {
        return juce::ByteOrder::littleEndianInt (name);
    }

    // Plays the present frames of a 64-bit float WAV file as 32-bit floats.
    class Float64Reader : public juce::AudioFormatReader
    {
    public:
        // The base reader takes ownership of stream and deletes it.
        Float64Reader (juce::InputStream* stream, const OstrafenWavLayout::Layout& layout)
            : juce::AudioFormatReader (stream, "WAV file"), dataStart (layout.dataStart)
        {
            sampleRate = layout.sampleRate;
            // With usesFloatingPointData, the int buffers handed to readSamples hold float bits.
            bitsPerSample = 32;
            numChannels = static_cast<unsigned int> (layout.numChannels);
            // presentFrames, not declaredFrames, so reads past a cut-short data chunk are cleared,
            // not read.
            lengthInSamples = layout.presentFrames;
            usesFloatingPointData = true;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                          int numSamples) override
        {
            // Zeroes what lies past lengthInSamples and shortens numSamples to what remains: 100
            // frames, start 90, ask 20 gives 10 zeroed and numSamples 10; a start past the end
            // leaves nothing to read.
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                               lengthInSamples);
            if (numSamples <= 0)
                return true;
            const auto channels = static_cast<size_t> (numChannels);
            // One frame of every channel, 8 bytes each: 16 bytes for stereo.
            std::vector<char> frame (channels * float64Bytes);
            // One seek, then frames are read in order.
            input->setPosition (dataStart + startSampleInFile * static_cast<juce::int64> (frame.size()));
            for (int i = 0; i < numSamples; ++i)
            {
                // A short read fails the whole call; samples already written stay.
                if (input->read (frame.data(), static_cast<int> (frame.size())) != static_cast<int> (frame.size()))
                    return false;
                // Destination channels past the file's stay as they are.
                for (int c = 0; c < numDestChannels && c < static_cast<int> (channels); ++c)
                {
                    if (destChannels[c] == nullptr)
                        continue;
                    // The bits are put together little-endian, then copied into a double and the
                    // narrowed float copied into the int buffer, so no pointer casts between types
                    // are needed.
                    const auto bits = juce::ByteOrder::littleEndianInt64 (frame.data() + static_cast<size_t> (c) * float64Bytes);
                    double sample = 0.0;
                    std::memcpy (&sample, &bits, sizeof (sample));
                    const auto narrowed = static_cast<float> (sample);
                    std::memcpy (destChannels[c] + startOffsetInDestBuffer + i, &narrowed, sizeof (narrowed));
                }
            }
            return true;
        }

    private:
        const juce::int64 dataStart;
    };
}

namespace OstrafenWavLayout
{
    bool read (const juce::File& file, Layout& layout)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk() || static_cast<juce::uint32> (in.readInt()) != chunkId ("RIFF"))
            return false;
        in.readInt();  // the RIFF size: the file's own size is what counts
        if (static_cast<juce::uint32> (in.readInt()) != chunkId ("WAVE"))
            return false;

        const juce::int64 fileBytes = in.getTotalLength();
        bool haveFormat = false;
        // Needs room for a full 8-byte chunk header; a trailing fragment ends the walk without a
        // data chunk.
        while (in.getPosition() + chunkHeaderBytes <= fileBytes)
        {
            const auto id = static_cast<juce::uint32> (in.readInt());
            // Widened from unsigned 32 bits, so a size above 2^31 stays positive.
            const auto size = static_cast<juce::int64> (static_cast<juce::uint32> (in.readInt()));
            const juce::int64 start = in.getPosition();
            if (id == chunkId ("fmt "))
            {
                // A format chunk shorter than 16 bytes fails the whole read.
                if (size < plainFormatBytes)
                    return false;
                int tag = static_cast<juce::uint16> (in.readShort());
                layout.numChannels = static_cast<juce::uint16> (in.readShort());
                layout.sampleRate = static_cast<double> (static_cast<juce::uint32> (in.readInt()));
                in.readInt();    // byte rate
                in.readShort();  // block align
                layout.bitsPerSample = static_cast<juce::uint16> (in.readShort());
                if (tag == extensibleFormat && size >= extensibleFormatBytes)
                {
                    in.setPosition (start + subformatOffset);
                    tag = static_cast<juce::uint16> (in.readShort());
                }
                layout.isFloat = tag == floatFormat;
                // Only tags 1 and 3 count; any other leaves haveFormat false so a following data
                // chunk is refused, and a later format chunk overrides an earlier one.
                haveFormat = tag == integerFormat || tag == floatFormat;
            }
            else if (id == chunkId ("data"))
            {
                // Whole bytes per sample times channels: 2 channels of 24 bits give 6; 12 bits
                // truncate to 1.
                const int frameBytes = layout.numChannels * (layout.bitsPerSample / 8);
                if (! haveFormat || frameBytes <= 0)
                    return false;
                layout.dataStart = start;
                layout.declaredFrames = size / frameBytes;
                // A data size of 6000 with 6-byte frames declares 1000, but if the file ends 3000
                // bytes after start only 500 are present; the partial last frame is dropped.
                layout.presentFrames = std::min (layout.declaredFrames, (fileBytes - start) / frameBytes);
                return true;
            }
            // Chunks are padded to an even size.
            if (! in.setPosition (start + size + (size & 1)))
                return false;
        }
        // No data chunk after a usable format chunk.
        return false;
    }

    std::unique_ptr<juce::AudioFormatReader> createFloat64Reader (const juce::File& file, const Layout& layout)
    {
        // A stream of its own, opened apart from read's.
        auto stream = std::make_unique<juce::FileInputStream> (file);
        if (! stream->openedOk())
            return nullptr;
        // Released because the reader now owns it.
        return std::make_unique<Float64Reader> (stream.release(), layout);
    }
}
