/*
 * Builds a RIFF/WAVE byte stream by hand. Every header size is worked out up front from channels,
 * bits and frames. The RIFF chunk comes first, then fmt (plus fact for float), then data with the
 * interleaved frames and a pad byte when the length is odd. Integer formats go through toInteger's
 * clipping and rounding, while 32 bits are written as raw floats. Stream errors are checked only
 * once, after the final flush.
 */
#include "WavWriter.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr juce::uint16 formatPcm = 1;
    constexpr juce::uint16 formatFloat = 3;
    constexpr juce::uint32 pcmFormatChunkBytes = 16;
    constexpr juce::uint32 floatFormatChunkBytes = 18;  // with the extension size, 0
    constexpr juce::uint32 factChunkBytes = 4;
    constexpr juce::uint32 chunkHeaderBytes = 8;
    constexpr juce::uint32 waveTagBytes = 4;

    void writeTag (juce::OutputStream& out, const char* tag)
    {
        out.write (tag, 4);
    }

    void write32 (juce::OutputStream& out, juce::uint32 value)
    {
        out.writeInt (static_cast<int> (value));
    }

    void write16 (juce::OutputStream& out, juce::uint16 value)
    {
        out.writeShort (static_cast<short> (value));
    }

    // Full scale maps to the largest positive code, as most writers do, so +1 and -1 stay
    // symmetric.
    juce::int32 toInteger (float sample, int bits)
    {
        // At 24 bits this is 8388607, so -1.0 maps to -8388607 and +1.0 to +8388607, and 0.5
        // rounds 4194303.5 up to 4194304.
        const double fullScale = static_cast<double> ((juce::int64 { 1 } << (bits - 1)) - 1);
        // NaN becomes silence; infinities and out-of-range values are clamped to ±1 by jlimit.
        const double clipped = std::isnan (sample) ? 0.0 : juce::jlimit (-1.0, 1.0, static_cast<double> (sample));
        return static_cast<juce::int32> (std::lround (clipped * fullScale));
    }
}

namespace WavWriter
{
    juce::String write (const juce::AudioBuffer<float>& buffer, double sampleRate, int bits, juce::FileOutputStream& out)
    {
        const int numChannels = buffer.getNumChannels();
        const int numFrames = buffer.getNumSamples();
        const bool isFloat = bits == 32;
        if ((numChannels != 1 && numChannels != 2) || (bits != 16 && bits != 24 && bits != 32))
            return "a WAV file is written mono or stereo, at 16, 24 or 32 bits";

        const auto bytesPerFrame = static_cast<juce::uint32> (numChannels * bits / 8);
        const auto dataBytes = static_cast<juce::uint64> (bytesPerFrame) * static_cast<juce::uint64> (numFrames);
        // RIFF chunks take an even number of bytes: mono 24-bit with 3 frames has 9 data bytes, so
        // one pad byte follows.
        const auto padding = static_cast<juce::uint32> (dataBytes & 1u);
        const juce::uint32 formatChunkBytes = isFloat ? floatFormatChunkBytes : pcmFormatChunkBytes;
        // Counts everything after the RIFF size field except the samples: 4+8+16+8 = 36 for PCM,
        // and 4+8+18+8+4+8 = 50 for float with its fact chunk.
        const juce::uint32 headerBytes =
            waveTagBytes + chunkHeaderBytes + formatChunkBytes + (isFloat ? chunkHeaderBytes + factChunkBytes : 0) + chunkHeaderBytes;
        // The check runs in 64 bits before any byte is written, so a buffer that is too long
        // leaves the stream untouched.
        if (dataBytes + headerBytes + padding > std::numeric_limits<juce::uint32>::max())
            return "the output is too long for a WAV file (4 GB at most); name it .flac instead";

        const auto rate = static_cast<juce::uint32> (std::lround (sampleRate));
        writeTag (out, "RIFF");
        write32 (out, headerBytes + static_cast<juce::uint32> (dataBytes) + padding);
        writeTag (out, "WAVE");

        writeTag (out, "fmt ");
        write32 (out, formatChunkBytes);
        write16 (out, isFloat ? formatFloat : formatPcm);
        write16 (out, static_cast<juce::uint16> (numChannels));
        write32 (out, rate);
        // Bytes per second; at 48000 Hz, stereo 24-bit gives 48000 * 6 = 288000.
        write32 (out, rate * bytesPerFrame);
        write16 (out, static_cast<juce::uint16> (bytesPerFrame));
        write16 (out, static_cast<juce::uint16> (bits));
        if (isFloat)
        {
            write16 (out, 0);  // the extension's size: none
            writeTag (out, "fact");
            write32 (out, factChunkBytes);
            write32 (out, static_cast<juce::uint32> (numFrames));
        }

        writeTag (out, "data");
        // The data size leaves out the pad byte, which only the RIFF size counts.
        write32 (out, static_cast<juce::uint32> (dataBytes));
        for (int i = 0; i < numFrames; ++i)
            for (int c = 0; c < numChannels; ++c)
            {
                const float sample = buffer.getSample (c, i);
                if (isFloat)
                    out.writeFloat (sample);
                else if (bits == 16)
                    out.writeShort (static_cast<short> (toInteger (sample, bits)));
                else
                {
                    // Only the low three bytes of the two's-complement value are kept,
                    // little-endian: -8388607 (0xFF800001) is written as 01 00 80.
                    const auto value = static_cast<juce::uint32> (toInteger (sample, bits));
                    const char bytes[] = { static_cast<char> (value & 0xff), static_cast<char> ((value >> 8) & 0xff),
                                           static_cast<char> ((value >> 16) & 0xff) };
                    out.write (bytes, sizeof (bytes));
                }
            }
        if (padding != 0)
            out.writeByte (0);

        out.flush();
        return out.getStatus().failed() ? out.getStatus().getErrorMessage() : juce::String();
    }
}
