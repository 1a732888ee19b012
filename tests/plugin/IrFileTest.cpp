/*
 * Tests the IR file reader on fixtures written into a temporary folder. The tests cover the
 * formats, bit depths, channel counts and rates it accepts, trimming of trailing zeros, the
 * one-line message for each refused file, files cut short, and the 30-second limit. Every fixture
 * holds the same decaying tones, so what was read can be compared sample by sample with what was
 * written, within a tolerance set by the encoding's precision. Most WAV fixtures are built byte by
 * byte, to reach encodings the framework's writer lacks; AIFF, FLAC and Ogg Vorbis fixtures go
 * through JUCE's writers.
 */
#include "plugin/OstrafenIrFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

namespace
{
    // A decaying tone: every fixture holds these samples (one channel an octave apart from the
    // other), so that what was read can be compared with what was written.
    float fixtureSample (int channel, int i, double rate)
    {
        const double t = i / rate;
        // Channel c sounds 440·(c+1) Hz at amplitude 0.5, decaying by e^-8 each second. Sample 0
        // is exactly 0 and no sample exceeds 0.5, so integer encodings never clip; at 0.5 s the
        // envelope is about 0.5·e^-4 ≈ 0.0092.
        return (float) (0.5 * std::exp (-8.0 * t) * std::sin (2.0 * 3.14159265358979 * (440.0 * (channel + 1)) * t));
    }

    juce::AudioBuffer<float> fixtureBuffer (int channels, int length, double rate)
    {
        // Holds the same samples as fixtureChannels, in the form JUCE's writers take.
        juce::AudioBuffer<float> buffer (channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                buffer.setSample (c, i, fixtureSample (c, i, rate));
        return buffer;
    }

    void putLe (std::string& out, uint64_t value, int bytes)
    {
        // Lowest byte first: 0x1234 over 2 bytes gives 0x34 then 0x12.
        for (int b = 0; b < bytes; ++b)
            out += (char) ((value >> (8 * b)) & 0xff);
    }

    // A plain WAV file written byte by byte (the framework writes no 32-bit integer or 64-bit
    // float WAV): format 1 (integer, 16, 24 or 32 bits) or 3 (32 or 64-bit float), samples as
    // given.
    void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits, bool isFloat)
    {
        const auto numChannels = (int) channels.size();
        // Every channel is taken to be as long as the first; an empty list, or empty channels,
        // gives a data chunk of 0 bytes.
        const auto length = numChannels > 0 ? (int) channels[0].size() : 0;
        const int bytesPerSample = bits / 8;
        std::string data;
        // Samples are interleaved frame by frame, as WAV data is stored.
        for (int i = 0; i < length; ++i)
            for (int c = 0; c < numChannels; ++c)
            {
                const float x = channels[(size_t) c][(size_t) i];
                if (isFloat && bits == 64)
                {
                    // The float is widened first, so the 64-bit file holds exactly the fixture
                    // values, and the test's tolerance of 0 holds.
                    const double wide = x;
                    uint64_t raw;
                    std::memcpy (&raw, &wide, 8);
                    putLe (data, raw, 8);
                }
                else if (isFloat)
                {
                    uint32_t raw;
                    std::memcpy (&raw, &x, 4);
                    putLe (data, raw, 4);
                }
                else
                {
                    // The largest positive code: 32767 at 16 bits, so 0.5 becomes lround(16383.5)
                    // = 16384.
                    const double scale = std::ldexp (1.0, bits - 1) - 1.0;
                    // A negative value passes through int64 to uint64 as two's complement, and
                    // putLe keeps only the low bytes, so -1.0 at 16 bits is written as 0xFFFF.
                    putLe (data, (uint64_t) (int64_t) std::lround (std::clamp (x, -1.0f, 1.0f) * scale), bytesPerSample);
                }
            }
        std::string out = "RIFF";
        // 36 counts "WAVE" (4 bytes), the whole fmt chunk (8 + 16) and the data chunk's header
        // (8); the file's header comes to 44 bytes in all.
        putLe (out, 36 + data.size(), 4);
        out += "WAVEfmt ";
        putLe (out, 16, 4);
        // Format tag 3 is IEEE float and 1 is integer PCM.
        putLe (out, isFloat ? 3 : 1, 2);
        putLe (out, (uint64_t) numChannels, 2);
        putLe (out, (uint64_t) rate, 4);
        // Bytes per second: 48000 Hz × 2 channels × 3 bytes gives 288000.
        putLe (out, (uint64_t) (rate * numChannels * bytesPerSample), 4);
        // Block align: the bytes in one frame of all channels.
        putLe (out, (uint64_t) (numChannels * bytesPerSample), 2);
        putLe (out, (uint64_t) bits, 2);
        out += "data";
        putLe (out, data.size(), 4);
        out += data;
        std::ofstream (file.getFullPathName().toStdString(), std::ios::binary) << out;
    }

    std::vector<std::vector<float>> fixtureChannels (int channels, int length, double rate)
    {
        std::vector<std::vector<float>> result ((size_t) channels, std::vector<float> ((size_t) length));
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                result[(size_t) c][(size_t) i] = fixtureSample (c, i, rate);
        return result;
    }

    void writeWithFormat (juce::AudioFormat& format, const juce::File& file, int channels, int length, double rate, int bits,
                          int quality = 0)
    {
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, quality));
        ASSERT_NE (writer, nullptr) << format.getFormatName();
        // Once the writer exists it owns the stream, so the unique_ptr lets go of it; the writer's
        // destructor at the end of the function finishes the file.
        stream.release();
        const auto buffer = fixtureBuffer (channels, length, rate);
        // An ASSERT here returns only from this helper, so the calling test goes on and fails
        // later on the file.
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, length));
    }

    struct TempFolder
    {
        // createTempFile gives an unused name, which the constructor turns into a directory; the
        // destructor removes it with every fixture in it.
        juce::File folder = juce::File::createTempFile ("ostrafen-ir-files");
        TempFolder() { folder.createDirectory(); }
        ~TempFolder() { folder.deleteRecursively(); }
        // Only builds the path: the file comes into being when a fixture's write function runs.
        juce::File operator[] (const char* name) const { return folder.getChildFile (name); }
    };

    struct GoodFile
    {
        const char* name;
        // Creates the fixture at the given path, in whatever format the case tests.
        std::function<void (const juce::File&)> write;
        int channels;
        double rate;
        int length;
        float tolerance;  // of each sample against the fixture's
    };

    struct BadFile
    {
        const char* name;
        std::function<void (const juce::File&)> write;
        // A phrase the error message must contain.
        const char* reason;  // a phrase the message must hold
    };
}

TEST (IrFile, readsEveryFormatBitDepthChannelCountAndRateItTakes)
{
    TempFolder temp;
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const std::vector<GoodFile> files {
        { "int16.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (1, 3000, 44100.0), 44100.0, 16, false); }, 1, 44100.0, 3000,
          1.0f / 16000.0f },
        { "int24.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (2, 3000, 96000.0), 96000.0, 24, false); }, 2, 96000.0, 3000,
          1.0f / 4.0e6f },
        { "int32.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (2, 3000, 48000.0), 48000.0, 32, false); }, 2, 48000.0, 3000,
          1.0e-7f },
        { "float32.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (1, 3000, 8000.0), 8000.0, 32, true); }, 1, 8000.0, 3000,
          0.0f },
        { "float64.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (2, 3000, 96000.0), 96000.0, 64, true); }, 2, 96000.0,
          3000, 0.0f },
        { "int24.aiff", [&] (const juce::File& f) { writeWithFormat (aiff, f, 2, 3000, 384000.0, 24); }, 2, 384000.0, 3000, 1.0f / 4.0e6f },
        { "int16.flac", [&] (const juce::File& f) { writeWithFormat (flac, f, 2, 3000, 48000.0, 16); }, 2, 48000.0, 3000, 1.0f / 16000.0f },
        { "vorbis.ogg", [&] (const juce::File& f) { writeWithFormat (ogg, f, 2, 48000, 48000.0, 16, 8); }, 2, 48000.0, 48000, 0.05f },
        // True stereo: LL, LR, RL, RR, each channel kept in its place.
        { "trueStereo.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (4, 3000, 48000.0), 48000.0, 24, false); }, 4, 48000.0,
          3000, 1.0f / 4.0e6f },
        { "trueStereo.flac", [&] (const juce::File& f) { writeWithFormat (flac, f, 4, 3000, 44100.0, 16); }, 4, 44100.0, 3000,
          1.0f / 16000.0f },
    };

    for (const auto& good : files)
    {
        const auto file = temp[good.name];
        good.write (file);
        // The result carries the IR, a description of the file, an error and a warning; on success
        // the error is empty.
        const auto result = OstrafenIrFile::read (file);
        ASSERT_TRUE (result.error.isEmpty()) << good.name << ": " << result.error;
        ASSERT_NE (result.ir, nullptr) << good.name;
        EXPECT_EQ (result.ir->numChannels, good.channels) << good.name;
        EXPECT_EQ (result.ir->sampleRate, good.rate) << good.name;
        // The description names the file by its name alone, without the folder.
        EXPECT_EQ (result.description.name, juce::String (good.name));
        EXPECT_EQ (result.description.numChannels, good.channels) << good.name;
        EXPECT_EQ (result.description.lengthInSamples, good.length) << good.name;
        // The fixture never ends on a zero, so nothing is trimmed.
        ASSERT_EQ (result.ir->length(), (uint32_t) good.length) << good.name;
        for (int c = 0; c < good.channels; ++c)
            for (int i = 0; i < good.length; ++i)
                ASSERT_NEAR (result.ir->channels[(size_t) c][(size_t) i], fixtureSample (c, i, good.rate), good.tolerance)
                    << good.name << ", channel " << c << ", sample " << i;
    }
}

TEST (IrFile, dropsTrailingZerosButKeepsInnerSilence)
{
    TempFolder temp;
    // Each channel gets 100 zeros inside (samples 100 to 199), then zeros up to 5000 samples.
    auto channels = fixtureChannels (2, 1000, 48000.0);
    for (auto& channel : channels)
    {
        std::fill (channel.begin() + 100, channel.begin() + 200, 0.0f);
        channel.resize (5000, 0.0f);
    }
    // The last non-zero sample of any channel is now channel 1's sample 1499, so both channels are
    // trimmed to 1500 and not to channel 0's 1000.
    channels[1][1499] = 0.25f;
    writeWav (temp["padded.wav"], channels, 48000.0, 32, true);
    const auto result = OstrafenIrFile::read (temp["padded.wav"]);
    ASSERT_NE (result.ir, nullptr) << result.error;
    EXPECT_EQ (result.ir->length(), 1500u);
    // The description keeps the length the header gives, not the trimmed one.
    EXPECT_EQ (result.description.lengthInSamples, 5000);
    // A zero inside the kept part stays as it was.
    EXPECT_EQ (result.ir->channels[0][150], 0.0f);
}

TEST (IrFile, refusesEachBadFileWithOneMessageThatNamesItAndItsFault)
{
    TempFolder temp;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    const std::vector<BadFile> files {
        { "damaged.wav",
          [] (const juce::File& f)
          { std::ofstream (f.getFullPathName().toStdString(), std::ios::binary) << "RIFF\x10\0\0\0WAVEjunkjunkjunk"; },
          "header is damaged" },
        { "text.wav", [] (const juce::File& f) { f.replaceWithText ("not audio at all"); }, "header is damaged" },
        { "empty.wav", [] (const juce::File& f) { writeWav (f, std::vector<std::vector<float>> (2), 48000.0, 16, false); },
          "holds no samples" },
        { "silent.wav", [] (const juce::File& f) { writeWav (f, { std::vector<float> (4000, 0.0f) }, 48000.0, 24, false); }, "silent" },
        { "denormal.wav",
          [] (const juce::File& f) {
              // Both values lie below the smallest normal float, so the file counts as silent even
              // though no sample is zero.
              writeWav (f, { std::vector<float> (4000, 1e-40f), std::vector<float> (4000, -1e-39f) }, 48000.0, 32, true);
          },
          "silent" },
        { "nan.wav",
          [&] (const juce::File& f)
          {
              auto c = fixtureChannels (2, 2000, 48000.0);
              // A single NaN in the second channel is enough to refuse the file.
              c[1][700] = nan;
              writeWav (f, c, 48000.0, 32, true);
          },
          "NaN or infinite" },
        { "infinite.wav",
          [&] (const juce::File& f)
          {
              auto c = fixtureChannels (1, 2000, 48000.0);
              // Placed on the very last sample, so the check covers the file's end, and trimming,
              // which removes only zeros, cannot drop it.
              c[0][1999] = -inf;
              writeWav (f, c, 48000.0, 32, true);
          },
          "NaN or infinite" },
        { "five.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (5, 1000, 48000.0), 48000.0, 16, false); }, "5 channels" },
        { "three.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (3, 1000, 48000.0), 48000.0, 16, false); }, "3 channels" },
        { "slow.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (1, 1000, 4000.0), 4000.0, 16, false); },
          "outside 8 ... 384 kHz" },
        { "long.wav", [] (const juce::File& f) { writeWav (f, fixtureChannels (1, 8000 * 31, 8000.0), 8000.0, 16, false); },
          "lasts 31.0 s" },
        { "folder.wav", [] (const juce::File& f) { f.createDirectory(); }, "folder" },
        { "missing.wav", [] (const juce::File&) {}, "does not exist" },
        { "socket.wav",
          [] (const juce::File& f)
          {
              // A socket: it exists, yet nobody (root neither) can open it for reading.
              const int fd = ::socket (AF_UNIX, SOCK_STREAM, 0);
              // Zero-initialised, so the path copied below is always null-terminated.
              sockaddr_un address {};
              address.sun_family = AF_UNIX;
              // A path longer than sun_path is cut off, and bind would then work on the cut path.
              std::strncpy (address.sun_path, f.getFullPathName().toRawUTF8(), sizeof (address.sun_path) - 1);
              // Binding creates the socket's entry at the path; closing the descriptor leaves that
              // entry on disk.
              ASSERT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
              ::close (fd);
          },
          "cannot be read" },
        { "huge.wav",
          [] (const juce::File& f)
          {
              // Sparse: nothing is written, yet it is larger than the limit.
              f.create();
              // One byte over the limit is enough to be refused.
              std::filesystem::resize_file (f.getFullPathName().toStdString(), (uintmax_t) OstrafenIrFile::maxFileBytes + 1);
          },
          "larger than 384 MB" },
    };

    for (const auto& bad : files)
    {
        const auto file = temp[bad.name];
        bad.write (file);
        const auto result = OstrafenIrFile::read (file);
        EXPECT_EQ (result.ir, nullptr) << bad.name;
        // Every message starts with "Cannot load ", the file's name and a colon.
        EXPECT_TRUE (result.error.startsWith (juce::String ("Cannot load ") + bad.name + ": ")) << bad.name << ": " << result.error;
        EXPECT_TRUE (result.error.contains (bad.reason)) << bad.name << ": " << result.error;
        // The message must fit on one line.
        EXPECT_FALSE (result.error.containsChar ('\n')) << bad.name;
    }
}

// A WAV file whose data chunk is cut short (the header says 2.5 s, 0.15 s are there) plays what is
// there and says in one line how much is missing; the description keeps the header's length, as
// a saved state names the file by it.
TEST (IrFile, aFileCutShortLoadsWhatItHoldsWithAWarningOfWhatIsMissing)
{
    TempFolder temp;
    constexpr double rate = 48000.0;
    // 120000 samples are 2.5 s at 48 kHz, and 7200 are 0.15 s, so 2.35 s are missing.
    constexpr int whole = 120000, kept = 7200;
    for (const int bits : { 24, 64 })
    {
        const auto file = temp[bits == 24 ? "cut24.wav" : "cut64.wav"];
        writeWav (file, fixtureChannels (2, whole, rate), rate, bits, bits == 64);
        constexpr int headerBytes = 44;
        // Keeps the 44-byte header and 7200 stereo frames: 43244 bytes at 24 bits and 115244 at 64
        // bits, while the header still claims all 120000 frames.
        std::filesystem::resize_file (file.getFullPathName().toStdString(), (uintmax_t) (headerBytes + kept * 2 * bits / 8));

        const auto result = OstrafenIrFile::read (file);
        ASSERT_NE (result.ir, nullptr) << result.error;
        EXPECT_EQ (result.ir->length(), (uint32_t) kept);
        // The last sample kept must still match, so the part that is there is read to its end.
        EXPECT_NEAR (result.ir->channels[1][kept - 1], fixtureSample (1, kept - 1, rate), 1.0e-6f);
        EXPECT_EQ (result.description.lengthInSamples, whole);
        EXPECT_EQ (result.warning, file.getFileName() + " is cut short: 2.35 s of its 2.50 s are missing; the first 0.15 s play");
        OstrafenIrFile::Description described;
        // describe also reports the header's length for a file cut short.
        ASSERT_TRUE (OstrafenIrFile::describe (file, described));
        EXPECT_EQ (described.lengthInSamples, whole);
    }
    // A complete file gives an empty warning.
    writeWav (temp["whole.wav"], fixtureChannels (1, 3000, rate), rate, 16, false);
    EXPECT_TRUE (OstrafenIrFile::read (temp["whole.wav"]).warning.isEmpty());
}

// The length limit holds 30 s: 30 s x rate samples load, one more is refused.
TEST (IrFile, aFileOfExactlyThirtySecondsLoadsAndOneSampleMoreIsRefused)
{
    TempFolder temp;
    constexpr double rate = 8000.0;
    // 30 s at 8 kHz gives 240000 samples; the rate is kept low so the fixture stays small.
    const auto limit = (size_t) (OstrafenIrFile::maxSeconds * rate);
    for (const size_t length : { limit, limit + 1 })
    {
        const auto file = temp[length == limit ? "thirty.wav" : "longer.wav"];
        // A constant 0.25 has no trailing zeros, so the full length is compared.
        writeWav (file, { std::vector<float> (length, 0.25f) }, rate, 16, false);
        const auto result = OstrafenIrFile::read (file);
        if (length == limit)
        {
            ASSERT_NE (result.ir, nullptr) << result.error;
            EXPECT_EQ (result.ir->length(), (uint32_t) limit);
        }
        else
        {
            EXPECT_EQ (result.ir, nullptr);
            // 240001 samples at 8 kHz last 30.000125 s, which the message shows as 30.0001.
            EXPECT_TRUE (result.error.contains ("lasts 30.0001 s")) << result.error;
        }
    }
}
