// The render tool's output files: the format the extension names at the depth asked for, WAV
// headers in the form every reader takes silently, and a warning when the output is too loud.

#include "RenderToolRun.h"
#include "WavFiles.h"
#include "reverb/IrCatalogue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    struct Format
    {
        const char* name;
        const char* file;
        const char* bits;  // --bits value, or nullptr for the default
        const char* magic;
        unsigned int expectedBits;
        bool isFloat;
    };

    void PrintTo (const Format& format, std::ostream* os)
    {
        *os << format.name;
    }

    const Format formats[] = {
        { "wavDefaultIsFloat", "ir.wav", nullptr, "RIFF", 32, true },
        { "wavFloat", "ir.wav", "32", "RIFF", 32, true },
        { "wav24", "ir.wav", "24", "RIFF", 24, false },
        { "wav16UpperCaseName", "IR.WAV", "16", "RIFF", 16, false },
        { "flacDefault", "ir.flac", nullptr, "fLaC", 24, false },
        { "flac16", "ir.flac", "16", "fLaC", 16, false },
        { "aifDefault", "ir.aif", nullptr, "FORM", 24, false },
        { "aiff16", "ir.aiff", "16", "FORM", 16, false },
    };

    class RenderToolFormat : public testing::TestWithParam<Format>
    {};

    std::unique_ptr<juce::AudioFormatReader> openAudio (const juce::File& file)
    {
        juce::AudioFormatManager manager;
        manager.registerBasicFormats();
        return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (file));
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock data;
        file.loadFileAsData (data);
        return data;
    }

    uint32_t little32 (const juce::MemoryBlock& data, size_t at)
    {
        return at + 4 <= data.getSize() ? juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + at) : 0u;
    }

    uint16_t little16 (const juce::MemoryBlock& data, size_t at)
    {
        return at + 2 <= data.getSize() ? juce::ByteOrder::littleEndianShort (static_cast<const char*> (data.getData()) + at) : uint16_t {};
    }

    bool hasTag (const juce::MemoryBlock& data, size_t at, const char* tag)
    {
        return at + 4 <= data.getSize() && std::memcmp (static_cast<const char*> (data.getData()) + at, tag, 4) == 0;
    }

    // Offset of a RIFF chunk's body and its size, found by walking the chunk list.
    std::pair<size_t, uint32_t> findChunk (const juce::MemoryBlock& data, const char* tag)
    {
        constexpr size_t firstChunk = 12;  // "RIFF", size, "WAVE"
        for (size_t at = firstChunk; at + 8 <= data.getSize();)
        {
            const auto size = little32 (data, at + 4);
            if (hasTag (data, at, tag))
                return { at + 8, size };
            at += 8 + size + (size & 1u);
        }
        return { 0, 0 };
    }

    // The WAV header in the form readers take without a warning: the sizes add up; integer
    // samples under the 16-byte PCM format chunk; float samples under the 18-byte IEEE float one
    // (extension size 0) followed by a fact chunk with the frame count.
    void expectPlainWavHeader (const juce::File& file, unsigned int bits, bool isFloat, uint32_t frames)
    {
        const auto data = bytesOf (file);
        ASSERT_TRUE (hasTag (data, 0, "RIFF") && hasTag (data, 8, "WAVE"));
        EXPECT_EQ (little32 (data, 4), data.getSize() - 8);

        const auto [fmt, fmtSize] = findChunk (data, "fmt ");
        ASSERT_NE (fmt, 0u) << "no format chunk";
        EXPECT_EQ (fmtSize, isFloat ? 18u : 16u);
        EXPECT_EQ (little16 (data, fmt), isFloat ? 3 : 1) << "format tag: IEEE float or PCM";
        EXPECT_EQ (little16 (data, fmt + 2), 2) << "channels";
        EXPECT_EQ (little32 (data, fmt + 4), 48000u) << "rate";
        const uint32_t blockAlign = 2u * bits / 8u;
        EXPECT_EQ (little32 (data, fmt + 8), 48000u * blockAlign) << "bytes per second";
        EXPECT_EQ (little16 (data, fmt + 12), blockAlign) << "block align";
        EXPECT_EQ (little16 (data, fmt + 14), bits) << "bits per sample";

        const auto [fact, factSize] = findChunk (data, "fact");
        EXPECT_EQ (fact != 0, isFloat) << "fact chunk";
        if (isFloat)
        {
            EXPECT_EQ (little16 (data, fmt + 16), 0) << "extension size";
            EXPECT_EQ (factSize, 4u);
            EXPECT_EQ (little32 (data, fact), frames);
        }

        const auto [samples, samplesSize] = findChunk (data, "data");
        ASSERT_NE (samples, 0u) << "no data chunk";
        EXPECT_EQ (samplesSize, frames * blockAlign);
    }
}

// Each built-in impulse response is written in the format and depth asked for: float exactly,
// integers within one step of their depth.
TEST_P (RenderToolFormat, writesTheFormatTheExtensionNamesAtTheDepthAskedFor)
{
    const auto& format = GetParam();
    const WavFiles::ScratchDirectory scratch;
    const auto file = scratch[format.file];
    juce::StringArray arguments { "--write-ir", "3" };
    if (format.bits != nullptr)
        arguments.addArray (juce::StringArray { "--bits", format.bits });
    arguments.add (file.getFullPathName());

    const auto run = runRenderTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto data = bytesOf (file);
    ASSERT_TRUE (hasTag (data, 0, format.magic)) << "the file does not start with " << format.magic;
    const auto reader = openAudio (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, format.expectedBits);
    EXPECT_EQ (reader->usesFloatingPointData, format.isFloat);
    EXPECT_EQ (reader->sampleRate, (double) IrCatalogue::nativeSampleRate);

    const auto catalogue = std::make_unique<IrCatalogue>();
    const auto& entry = (*catalogue)[2];
    ASSERT_EQ (reader->numChannels, 2u);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) entry.length);
    juce::AudioBuffer<float> written (2, (int) entry.length);
    ASSERT_TRUE (reader->read (&written, 0, written.getNumSamples(), 0, true, true));

    const float step = format.isFloat ? 0.0f : 1.0f / (float) (1 << (format.expectedBits - 1));
    float worst = 0.0f;
    for (int i = 0; i < written.getNumSamples(); ++i)
        worst =
            std::max ({ worst, std::abs (written.getSample (0, i) - entry.left[i]), std::abs (written.getSample (1, i) - entry.right[i]) });
    EXPECT_LE (worst, step);

    if (format.magic == std::string ("RIFF"))
        expectPlainWavHeader (file, format.expectedBits, format.isFloat, (uint32_t) entry.length);
}

INSTANTIATE_TEST_SUITE_P (Extensions, RenderToolFormat, testing::ValuesIn (formats),
                          [] (const testing::TestParamInfo<Format>& testInfo) { return std::string (testInfo.param.name); });

// A render, not only an impulse response, goes to the format the name asks for; a render above
// full scale says so in one line on the error stream, a quiet one says nothing there.
TEST (RenderTool, rendersIntoTheNamedFormatAndWarnsOnlyWhenTheOutputPeaksAboveFullScale)
{
    const WavFiles::ScratchDirectory scratch;
    constexpr int length = 4800;
    auto loud = WavFiles::noiseBurst (2, length);
    loud.applyGain (3.0f);  // peaks near +3 dBFS, kept by a float WAV
    ASSERT_GT (loud.getMagnitude (0, length), 1.0f);
    ASSERT_TRUE (WavFiles::write (scratch["loud.wav"], loud, 48000.0));
    ASSERT_TRUE (WavFiles::write (scratch["quiet.wav"], WavFiles::noiseBurst (2, length, 5), 48000.0));

    struct Case
    {
        const char* input;
        const char* output;
        bool warns;
    };
    for (const auto& c : { Case { "loud.wav", "loud.aiff", true }, Case { "quiet.wav", "quiet.flac", false } })
    {
        const auto errors = scratch["errors.txt"];
        const auto output = scratch[c.output];
        // Dry only, so that the input's level is the output's.
        const auto run = runRenderTool ({ "--dry-wet", "-1", scratch[c.input].getFullPathName(), output.getFullPathName() }, errors);
        ASSERT_EQ (run.exitCode, 0) << run.output << errors.loadFileAsString();

        const auto reader = openAudio (output);
        ASSERT_NE (reader, nullptr) << c.output;
        EXPECT_EQ (reader->getFormatName(), juce::String (c.warns ? "AIFF file" : "FLAC file"));
        EXPECT_EQ (reader->bitsPerSample, 24u);

        const auto warning = errors.loadFileAsString();
        if (c.warns)
        {
            EXPECT_TRUE (warning.startsWith ("ostrafen-render: ")) << warning;
            EXPECT_TRUE (warning.contains ("above 0 dBFS")) << warning;
            EXPECT_EQ (warning.trimEnd().indexOfChar ('\n'), -1) << warning;
        }
        else
            EXPECT_TRUE (warning.isEmpty()) << warning;
    }
}
