/*
 * Reads and writes the WAV files the render tests pass to and from the tool, and builds the
 * signals those tests start from. write and read go through the JUCE WAV format as 32-bit float.
 * writeRaw assembles a 16-bit PCM file by hand so that its header can hold any value. noiseBurst
 * and sameSamples supply a repeatable input and a bit-exact comparison, and ScratchDirectory holds
 * the files of one test and deletes them when it goes out of scope.
 */
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

// Small WAV fixtures for the render tool's tests, and a scratch directory that cleans up.
namespace WavFiles
{
    // Writes a 32-bit float WAV.
    inline bool write (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
    {
        // Removing the old file first keeps a longer previous file from leaving stale bytes past
        // the end of the new one.
        file.deleteFile();
        auto stream = file.createOutputStream();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            stream != nullptr ? wav.createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 32, {}, 0)
                              : nullptr);
        if (writer == nullptr)
            return false;
        // Once createWriterFor succeeds, the writer owns the stream, so the unique_ptr must let go
        // of it. On failure the stream stays with the unique_ptr and is freed when it goes out of
        // scope.
        stream.release();
        return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    // A 16-bit PCM WAV written byte by byte, so that any header value can be set, including
    // rates and channel counts no audio library would write.
    inline void writeRaw (const juce::File& file, uint32_t sampleRate, uint16_t channels, uint32_t frames)
    {
        juce::MemoryOutputStream out;
        // Two bytes per sample per channel; for example, 10 stereo frames give 40 data bytes and a
        // RIFF size of 76.
        const uint32_t dataBytes = frames * channels * 2u;
        out.write ("RIFF", 4);
        // The RIFF size counts everything after its own eight bytes: the rest of the 44-byte
        // header, which is 36 bytes, plus the data.
        out.writeInt ((int) (36 + dataBytes));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        out.writeShort (1);  // PCM
        out.writeShort ((short) channels);
        out.writeInt ((int) sampleRate);
        // Byte rate is sampleRate times channels times 2; both it and the block align come from
        // the arguments and are not checked against each other.
        out.writeInt ((int) (sampleRate * channels * 2u));
        out.writeShort ((short) (channels * 2));
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        for (uint32_t i = 0; i < frames * channels; ++i)
            out.writeShort ((short) ((int) ((i * 7919u) % 2001u) - 1000));
        file.replaceWithData (out.getData(), out.getDataSize());
    }

    inline juce::AudioBuffer<float> read (const juce::File& file, double* sampleRate = nullptr)
    {
        juce::WavAudioFormat wav;
        // Passing true lets the format delete the stream if it cannot open it; on success the
        // reader owns it.
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
        juce::AudioBuffer<float> buffer;
        // If the file is missing or unreadable, the result is an empty buffer (no channels, no
        // samples) and *sampleRate is left as it was.
        if (reader != nullptr)
        {
            buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
            reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
            if (sampleRate != nullptr)
                *sampleRate = reader->sampleRate;
        }
        return buffer;
    }

    // Deterministic noise with a smooth fade-in and fade-out, for numChannels channels.
    inline juce::AudioBuffer<float> noiseBurst (int numChannels, int length, uint32_t seed = 1)
    {
        juce::AudioBuffer<float> buffer (numChannels, length);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < length; ++i)
            {
                // A linear congruential step, so the same seed always gives the same noise; the
                // seed runs on from one channel into the next, so the channels differ.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the seed, 0 to 16777215, divided by 8388608 give 0 up to just
                // under 2, which the subtraction moves to about -1 to 1.
                const float white = (float) (seed >> 8) / 8388608.0f - 1.0f;
                // A half sine over the length: 0 at the first sample, 1 in the middle, rising from
                // and falling to silence at each end.
                const float fade = std::sin (juce::MathConstants<float>::pi * (float) i / (float) length);
                buffer.setSample (c, i, 0.5f * white * fade);
            }
        return buffer;
    }

    inline bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;
        return true;
    }

    // A fresh directory under the system's temporary folder, removed with everything in it.
    struct ScratchDirectory
    {
        // createTempFile yields a new, unused name in the temp folder, which is then made into a
        // directory.
        ScratchDirectory() : directory (juce::File::createTempFile ("render")) { directory.createDirectory(); }
        ~ScratchDirectory() { directory.deleteRecursively(); }
        // Only builds the path; the file itself is created by whoever writes to it.
        juce::File operator[] (const char* name) const { return directory.getChildFile (name); }
        const juce::File directory;
    };
}
