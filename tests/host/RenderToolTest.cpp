// The render tool, run as a user runs it: what it refuses, what it never overwrites, and that its
// default render is exact.

#include "RenderToolRun.h"
#include "WavFiles.h"
#include "reverb/IrCatalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>

namespace
{
    constexpr double rate = 48000.0;
    // With this the expected render length is the input plus 480000 samples, as in 12000 + 480000
    // = 492000 for the burst.
    constexpr int tailSamples = 10 * 48000;  // the plug-in's announced tail at 48 kHz
    // 12000 samples, a quarter second at the 48 kHz rate the sandbox writes.
    constexpr int burstLength = 12000;

    // A scratch directory with the files the cases name: "@name" in an argument list stands for
    // that file's full path.
    struct Sandbox : WavFiles::ScratchDirectory
    {
        // Each Sandbox writes its own fresh set of files, so every case starts from the same
        // directory and cannot see what another case wrote. The writeRaw files go by rate,
        // channels and frames (rate8000.wav is read back as 1 channel of 100 samples). 7999 and
        // 384001 Hz sit one step outside the accepted range, while 8000 and 384000 sit on its
        // edges. empty.wav has no frames, and alias.wav is a symbolic link to burst.wav.
        Sandbox()
        {
            // The results of these writes are not checked here; a case that needs a file fails
            // later, when the tool cannot read it.
            WavFiles::write ((*this)["burst.wav"], WavFiles::noiseBurst (2, burstLength), rate);
            // A mono file of 100 samples, so any stereo render written over it differs from it.
            WavFiles::write ((*this)["existing.wav"], WavFiles::noiseBurst (1, 100, 7), rate);
            (*this)["text.wav"].replaceWithText ("not audio at all");
            (*this)["folder.wav"].createDirectory();
            WavFiles::writeRaw ((*this)["rate7999.wav"], 7999, 2, 100);
            WavFiles::writeRaw ((*this)["rate384001.wav"], 384001, 2, 100);
            WavFiles::writeRaw ((*this)["threeChannels.wav"], 48000, 3, 100);
            WavFiles::writeRaw ((*this)["empty.wav"], 48000, 2, 0);
            WavFiles::writeRaw ((*this)["rate8000.wav"], 8000, 1, 100);
            WavFiles::writeRaw ((*this)["rate384000.wav"], 384000, 2, 100);
            (*this)["burst.wav"].createSymbolicLink ((*this)["alias.wav"], false);
        }

        // Arguments starting with "@" become paths inside the directory: "@out.wav" becomes its
        // full path, and "@nowhere/out.wav" becomes a path in a subdirectory that does not exist.
        // Any other argument, an empty one included, passes through unchanged.
        juce::StringArray expand (const std::vector<std::string>& arguments) const
        {
            juce::StringArray expanded;
            for (const auto& argument : arguments)
                expanded.add (argument.rfind ("@", 0) == 0 ? (*this)[argument.c_str() + 1].getFullPathName() : juce::String (argument));
            return expanded;
        }

        // Every file below the directory with its content, to prove that nothing was written.
        // (Directories and empty files map to an empty text.)
        std::map<juce::String, std::string> contents() const
        {
            std::map<juce::String, std::string> result;
            // The walk is recursive and keeps both files and directories, keyed by path relative
            // to the directory. A file the tool leaves behind, a finished output or a temporary
            // one, therefore shows up as a new key.
            for (const auto& entry : juce::RangedDirectoryIterator (directory, true, "*", juce::File::findFilesAndDirectories))
            {
                juce::MemoryBlock data;
                entry.getFile().loadFileAsData (data);
                // Only the relative name and the bytes count, so two snapshots of the same sandbox
                // compare equal even though the directory path is not part of the key.
                result[entry.getFile().getRelativePathFrom (directory)] =
                    data.isEmpty() ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
            }
            return result;
        }
    };

    // One command line the tool must turn down. Its arguments use the "@name" form, exitCode is
    // the status expected, and message only has to appear somewhere in the tool's output.
    struct Refusal
    {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };

    // Lets Google Test print a failing parameter by its case name instead of dumping the struct's
    // bytes.
    void PrintTo (const Refusal& refusal, std::ostream* os)
    {
        *os << refusal.name;
    }

    // The cases expect status 2 when the command line itself is wrong, before any file is touched,
    // and status 1 when the files named cannot be used.
    constexpr int badCommandLine = 2;
    constexpr int failed = 1;

    // Each entry runs against a fresh Sandbox. Outputs such as "@out.wav" name files that do not
    // exist beforehand, so a refusal that still wrote something shows up as a changed directory.
    const Refusal refusals[] = {
        // The command line itself.
        { "noArguments", {}, badCommandLine, "no output file given" },
        { "unknownOption", { "--frobnicate", "@out.wav" }, badCommandLine, "unknown option --frobnicate" },
        { "optionWithoutValue", { "@out.wav", "--color" }, badCommandLine, "--color needs a value" },
        { "optionTwice", { "--ir", "2", "--ir", "3", "@out.wav" }, badCommandLine, "--ir is given twice" },
        { "threeFiles", { "@burst.wav", "@a.wav", "@b.wav" }, badCommandLine, "too many file arguments" },
        { "offlineAndRealtime", { "--offline", "--realtime", "@out.wav" }, badCommandLine, "exclude each other" },
        { "blockAndPattern", { "--block", "64", "--block-pattern", "1,2", "@out.wav" }, badCommandLine, "exclude each other" },
        { "writeIrWithRenderOptions",
          { "--write-ir", "2", "--ir", "3", "@out.wav" },
          badCommandLine,
          "--write-ir takes no render options" },
        { "writeIrWithTwoFiles", { "--write-ir", "2", "@burst.wav", "@out.wav" }, badCommandLine, "exactly one output file" },

        // Numbers: the whole argument must be one plain decimal number in range.
        { "decayDot", { "--decay", ".", "@out.wav" }, badCommandLine, "bad value for --decay: '.'" },
        { "decayLoneExponent", { "--decay", "e", "@out.wav" }, badCommandLine, "bad value for --decay: 'e'" },
        { "colorRange", { "--color", "1-2", "@out.wav" }, badCommandLine, "bad value for --color: '1-2'" },
        { "dryWetTwoPoints", { "--dry-wet", "0.5.5", "@out.wav" }, badCommandLine, "bad value for --dry-wet: '0.5.5'" },
        { "decayEmpty", { "--decay", "", "@out.wav" }, badCommandLine, "bad value for --decay: ''" },
        { "decayExponentWithoutDigits", { "--decay", "1e", "@out.wav" }, badCommandLine, "bad value for --decay: '1e'" },
        { "decayHex", { "--decay", "0x1", "@out.wav" }, badCommandLine, "bad value for --decay: '0x1'" },
        { "decayNotANumber", { "--decay", "nan", "@out.wav" }, badCommandLine, "bad value for --decay: 'nan'" },
        { "decayOverflowingExponent", { "--decay", "1e999", "@out.wav" }, badCommandLine, "bad value for --decay: '1e999'" },
        { "colorInfinite", { "--color", "-inf", "@out.wav" }, badCommandLine, "bad value for --color: '-inf'" },
        { "dryWetLeadingSpace", { "--dry-wet", " 0.5", "@out.wav" }, badCommandLine, "bad value for --dry-wet: ' 0.5'" },
        { "dryWetTrailingText", { "--dry-wet", "0.5dB", "@out.wav" }, badCommandLine, "bad value for --dry-wet: '0.5dB'" },
        { "decayWithALineBreak", { "--decay", "0.5\n1", "@out.wav" }, badCommandLine, "bad value for --decay: '0.5 1'" },
        { "decayAboveOne", { "--decay", "1.001", "@out.wav" }, badCommandLine, "expected a number 0 ... 1" },
        { "decayNegative", { "--decay", "-0.1", "@out.wav" }, badCommandLine, "expected a number 0 ... 1" },
        { "colorBelowMinusOne", { "--color", "-1e1", "@out.wav" }, badCommandLine, "expected a number -1 ... 1" },
        { "preDelayAboveTheLongest", { "--pre-delay", "250.01", "@out.wav" }, badCommandLine, "expected milliseconds 0 ... 250" },
        { "preDelayNegative", { "--pre-delay", "-1", "@out.wav" }, badCommandLine, "bad value for --pre-delay: '-1'" },
        { "preDelayWithUnit", { "--pre-delay", "20ms", "@out.wav" }, badCommandLine, "bad value for --pre-delay: '20ms'" },
        { "preDelayForWriteIr",
          { "--write-ir", "1", "--pre-delay", "5", "@out.wav" },
          badCommandLine,
          "--write-ir takes no render options" },
        { "irZero", { "--ir", "0", "@out.wav" }, badCommandLine, "bad value for --ir: '0'" },
        { "irSeven", { "--ir", "7", "@out.wav" }, badCommandLine, "expected a whole number 1 ... 6" },
        { "irFraction", { "--ir", "2.0", "@out.wav" }, badCommandLine, "bad value for --ir: '2.0'" },
        { "writeIrZero", { "--write-ir", "0", "@out.wav" }, badCommandLine, "bad value for --write-ir: '0'" },
        // Numbers past the int range that would wrap into the valid one (2^32 + 1, + 2, + 512).
        { "irWrappingIntoRange", { "--ir", "4294967297", "@out.wav" }, badCommandLine, "bad value for --ir: '4294967297'" },
        { "writeIrWrappingIntoRange",
          { "--write-ir", "4294967298", "@out.wav" },
          badCommandLine,
          "bad value for --write-ir: '4294967298'" },
        { "blockWrappingIntoRange", { "--block", "4294967808", "@out.wav" }, badCommandLine, "bad value for --block: '4294967808'" },
        { "patternEntryWrappingIntoRange",
          { "--block-pattern", "64,4294967808", "@out.wav" },
          badCommandLine,
          "bad value for --block-pattern: '64,4294967808'" },

        // Block lengths: 1 ... 65536 per host call.
        { "blockZero", { "--block", "0", "@out.wav" }, badCommandLine, "bad value for --block: '0' (expected a whole number 1 ... 65536)" },
        { "blockAboveLimit", { "--block", "65537", "@out.wav" }, badCommandLine, "bad value for --block: '65537'" },
        { "blockNegative", { "--block", "-512", "@out.wav" }, badCommandLine, "bad value for --block: '-512'" },
        { "blockFraction", { "--block", "1.5", "@out.wav" }, badCommandLine, "bad value for --block: '1.5'" },
        { "blockDot", { "--block", ".", "@out.wav" }, badCommandLine, "bad value for --block: '.'" },
        { "blockOverflowingInt", { "--block", "99999999999", "@out.wav" }, badCommandLine, "bad value for --block: '99999999999'" },
        { "blockList", { "--block", "512,1", "@out.wav" }, badCommandLine, "bad value for --block: '512,1'" },
        { "patternEmptyEntry", { "--block-pattern", "512,,1", "@out.wav" }, badCommandLine, "bad value for --block-pattern: '512,,1'" },
        { "patternTrailingComma", { "--block-pattern", "512,", "@out.wav" }, badCommandLine, "bad value for --block-pattern: '512,'" },
        { "patternLeadingComma", { "--block-pattern", ",512", "@out.wav" }, badCommandLine, "bad value for --block-pattern: ',512'" },
        { "patternZeroEntry", { "--block-pattern", "512,0", "@out.wav" }, badCommandLine, "bad value for --block-pattern: '512,0'" },
        { "patternEntryAboveLimit", { "--block-pattern", "1,65537", "@out.wav" }, badCommandLine, "1 ... 65536" },
        { "patternSpaces", { "--block-pattern", "512, 1", "@out.wav" }, badCommandLine, "bad value for --block-pattern: '512, 1'" },

        // Output formats: named by the extension, with the depths each one holds.
        { "unknownExtension", { "@burst.wav", "@out.mp3" }, badCommandLine, "cannot tell the format of out.mp3" },
        { "noExtension", { "@burst.wav", "@out" }, badCommandLine, "name the output .wav, .flac, .aif or .aiff" },
        { "writeIrUnknownExtension", { "--write-ir", "1", "@ir.ogg" }, badCommandLine, "cannot tell the format of ir.ogg" },
        { "flacFloat", { "--bits", "32", "@burst.wav", "@out.flac" }, badCommandLine, "a FLAC file holds 16 or 24 bits, not 32" },
        { "aiffFloat", { "--bits", "32", "@burst.wav", "@out.aiff" }, badCommandLine, "an AIFF file holds 16 or 24 bits, not 32" },
        { "eightBits", { "--bits", "8", "@burst.wav", "@out.wav" }, badCommandLine, "bad value for --bits: '8' (expected 16, 24 or 32)" },
        { "bitsTwice", { "--bits", "16", "--bits", "24", "@out.wav" }, badCommandLine, "--bits is given twice" },

        // Input files.
        { "missingInput", { "@nothing.wav", "@out.wav" }, failed, "no such file: " },
        { "textAsInput", { "@text.wav", "@out.wav" }, failed, "text.wav as audio" },
        { "directoryAsInput", { "@folder.wav", "@out.wav" }, failed, "folder.wav as audio: it is a directory" },
        { "rateBelowTheRange",
          { "@rate7999.wav", "@out.wav" },
          failed,
          "a sample rate of 7999 Hz; the plug-in supports 8000 ... 384000 Hz" },
        { "rateAboveTheRange", { "@rate384001.wav", "@out.wav" }, failed, "a sample rate of 384001 Hz" },
        { "threeChannels", { "@threeChannels.wav", "@out.wav" }, failed, "has 3 channels; mono or stereo only" },
        { "noSamples", { "@empty.wav", "@out.wav" }, failed, "holds no samples" },

        { "missingBundle", { "--bundle", "@nothing.vst3", "@burst.wav", "@out.wav" }, failed, "no VST3 bundle at " },

        // Output files: never the input, never an existing file without --force.
        { "loneExistingFile", { "@existing.wav" }, failed, "existing.wav exists and a lone file is the output" },
        { "existingOutput", { "@burst.wav", "@existing.wav" }, failed, "existing.wav exists; pass --force to overwrite it" },
        { "inputAsOutput", { "--force", "@burst.wav", "@burst.wav" }, failed, "will not overwrite the input file" },
        { "inputAsOutputThroughALink", { "--force", "@burst.wav", "@alias.wav" }, failed, "will not overwrite the input file" },
        { "outputInMissingDirectory", { "@burst.wav", "@nowhere/out.wav" }, failed, "no such directory: " },
        { "directoryAsOutput", { "--force", "@burst.wav", "@folder.wav" }, failed, "is a directory, not an output file" },
        { "impulseResponseOverExistingFile", { "--write-ir", "2", "@existing.wav" }, failed, "existing.wav exists; pass --force" },
    };

    // An empty fixture: each case carries all of its data in its parameter.
    class RenderToolRefusal : public testing::TestWithParam<Refusal>
    {};
}

// Each refusal must meet four things at once: the expected status, its message, the tool's prefix
// on a single line, and a directory left byte for byte as it was.
TEST_P (RenderToolRefusal, saysWhyInOneLineExitsNonZeroAndWritesNothing)
{
    const auto& refusal = GetParam();
    const Sandbox sandbox;
    // The snapshot is taken before the run, so anything the tool creates, changes or deletes makes
    // the maps differ.
    const auto before = sandbox.contents();

    // No error file is named, so standard output and standard error both arrive in run.output, and
    // the one-line check covers both streams.
    const auto run = runRenderTool (sandbox.expand (refusal.arguments));

    EXPECT_EQ (run.exitCode, refusal.exitCode) << run.output;
    EXPECT_TRUE (run.output.contains (refusal.message)) << run.output;
    EXPECT_TRUE (run.output.startsWith ("ostrafen-render: ")) << run.output;
    // After trailing whitespace is trimmed, no newline may remain: one line of text, with a final
    // line break allowed.
    EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << run.output;
    // std::map equality compares every key and every content, so a new file, a missing one or
    // changed bytes all fail here.
    EXPECT_TRUE (sandbox.contents() == before) << "the directory changed";
}

// The names become part of the test names, so each one must be unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P (Arguments, RenderToolRefusal, testing::ValuesIn (refusals),
                          [] (const testing::TestParamInfo<Refusal>& caseInfo) { return std::string (caseInfo.param.name); });

namespace
{
    // A command line the tool must accept, together with the shape its output should have.
    struct Acceptance
    {
        const char* name;
        // Like Refusal, these arguments use the "@name" form, and they name only the input.
        std::vector<std::string> arguments;  // the output is appended
        int numChannels;
        double sampleRate;
        // Frames in the input file, to which the test adds 10 seconds of tail at sampleRate.
        int inputLength;
    };

    void PrintTo (const Acceptance& acceptance, std::ostream* os)
    {
        *os << acceptance.name;
    }

    // These cases sit on the accepted edges: the lowest and highest rates, blocks of 1 and 65536
    // samples, and numbers written with a sign, a leading or trailing point, or an exponent, such
    // as "+.5", "-1e0", "1." and "+6".
    const Acceptance acceptances[] = {
        { "lowestRate", { "@rate8000.wav" }, 1, 8000.0, 100 },
        { "highestRate", { "@rate384000.wav" }, 2, 384000.0, 100 },
        { "shortestAndLongestBlocks", { "--block-pattern", "1,65536", "@rate8000.wav" }, 1, 8000.0, 100 },
        { "numbersInEveryPlainForm",
          { "--decay", "0", "--color", "-1e0", "--dry-wet", "+.5", "--ir", "6", "@burst.wav" },
          2,
          rate,
          burstLength },
        { "lastImpulseResponseAndNumbersAtTheTop",
          { "--ir", "+6", "--decay", "1.", "--color", "1", "--dry-wet", "-1", "@burst.wav" },
          2,
          rate,
          burstLength },
    };

    class RenderToolAcceptance : public testing::TestWithParam<Acceptance>
    {};
}

// The output keeps the input's channel count and rate, and its length is the input plus 10 seconds
// at that rate.
TEST_P (RenderToolAcceptance, rendersTheInputWithThePluginsTail)
{
    const auto& acceptance = GetParam();
    const Sandbox sandbox;
    auto arguments = sandbox.expand (acceptance.arguments);
    arguments.add (sandbox["out.wav"].getFullPathName());

    const auto run = runRenderTool (arguments);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double writtenRate = 0.0;
    const auto rendered = WavFiles::read (sandbox["out.wav"], &writtenRate);
    EXPECT_EQ (rendered.getNumChannels(), acceptance.numChannels);
    EXPECT_EQ (writtenRate, acceptance.sampleRate);
    // For lowestRate this is 100 + 80000 = 80100 samples; for highestRate it is 100 + 3840000.
    EXPECT_EQ (rendered.getNumSamples(), acceptance.inputLength + (int) (10.0 * acceptance.sampleRate));
}

INSTANTIATE_TEST_SUITE_P (Arguments, RenderToolAcceptance, testing::ValuesIn (acceptances),
                          [] (const testing::TestParamInfo<Acceptance>& caseInfo) { return std::string (caseInfo.param.name); });

// The tool and the plug-in count impulse responses alike: --write-ir K is catalogue entry K.
TEST (RenderTool, writesEachBuiltInImpulseResponseUnderItsNumber)
{
    const WavFiles::ScratchDirectory scratch;
    const auto catalogue = std::make_unique<IrCatalogue>();
    // The tool numbers impulse responses from 1 while the catalogue indexes from 0, hence entry k
    // - 1 below.
    for (int k = 1; k <= IrCatalogue::numEntries; ++k)
    {
        const auto file = scratch[("ir" + std::to_string (k) + ".wav").c_str()];
        const auto run = runRenderTool ({ "--write-ir", juce::String (k), file.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        double writtenRate = 0.0;
        const auto written = WavFiles::read (file, &writtenRate);
        const auto& entry = (*catalogue)[k - 1];
        EXPECT_EQ (writtenRate, (double) IrCatalogue::nativeSampleRate);
        ASSERT_EQ (written.getNumChannels(), 2);
        ASSERT_EQ (written.getNumSamples(), (int) entry.length) << "IR " << k;
        // memcmp compares bits rather than values within a tolerance: the default WAV output is
        // 32-bit float, so each sample must come back exactly as the catalogue holds it.
        EXPECT_EQ (std::memcmp (written.getReadPointer (0), entry.left, sizeof (float) * entry.length), 0) << "IR " << k;
        EXPECT_EQ (std::memcmp (written.getReadPointer (1), entry.right, sizeof (float) * entry.length), 0) << "IR " << k;
    }
}

TEST (RenderTool, forceReplacesAnExistingOutputButNothingElse)
{
    const Sandbox sandbox;
    const auto output = sandbox["existing.wav"];
    // This snapshot still holds the old existing.wav, which the check below expects to have
    // changed.
    auto expected = sandbox.contents();
    const auto run = runRenderTool ({ "--force", sandbox["burst.wav"].getFullPathName(), output.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto rendered = WavFiles::read (output);
    EXPECT_EQ (rendered.getNumChannels(), 2);
    // 12000 + 480000 = 492000 frames, the same length as any render of the burst.
    EXPECT_EQ (rendered.getNumSamples(), burstLength + tailSamples);

    // Every other file is as it was, and no temporary file is left behind.
    auto after = sandbox.contents();
    // Once existing.wav has been compared, it is dropped from both maps. Whatever is left must
    // match exactly, which rules out a stray temporary file or a change to the input.
    EXPECT_NE (after["existing.wav"], expected["existing.wav"]);
    after.erase ("existing.wav");
    expected.erase ("existing.wav");
    EXPECT_TRUE (after == expected);
}

TEST (RenderTool, rendersTheBuiltInDemoThroughTheBundleWithItsTail)
{
    const WavFiles::ScratchDirectory scratch;
    const auto out = scratch["demo.wav"];
    // With only an output named, the tool renders its built-in input; the length check below puts
    // that input at 4 seconds.
    const auto run = runRenderTool ({ "--block", "256", out.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("peak")) << run.output;

    juce::WavAudioFormat wav;
    // The stream's ownership passes to the reader; the true flag has the stream deleted if the
    // reader cannot be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (out.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    // 4 * 48000 + 480000 = 672000 frames.
    EXPECT_EQ (reader->lengthInSamples, (juce::int64) (4 * 48000 + tailSamples));
}

// --reverse plays the IR backwards: the reverb of a short burst swells towards the venue's direct
// sound instead of decaying from it, so its energy arrives later.
TEST (RenderTool, reverseTurnsTheReverbIntoASwell)
{
    const Sandbox sandbox;
    // Returns the energy-weighted mean time of a render in seconds, the sum of e * t over the sum
    // of e. Two samples of equal energy at 0 s and 1 s give 0.5 s. A silent render returns 0.
    const auto energyCentre = [&] (const juce::StringArray& extra, const char* name) -> double
    {
        // Both renders share the same mix and venue and differ only in the extra arguments, so the
        // shift comes from --reverse alone.
        juce::StringArray arguments { "--dry-wet", "1", "--ir", "2" };
        arguments.addArray (extra);
        arguments.add (sandbox["burst.wav"].getFullPathName());
        arguments.add (sandbox[name].getFullPathName());
        const auto run = runRenderTool (arguments);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        const auto rendered = WavFiles::read (sandbox[name]);
        double energy = 0.0, weighted = 0.0;
        for (int c = 0; c < rendered.getNumChannels(); ++c)
            for (int i = 0; i < rendered.getNumSamples(); ++i)
            {
                const double e = (double) rendered.getSample (c, i) * rendered.getSample (c, i);
                energy += e;
                // i / rate converts a frame to seconds: frame 48000 is 1 s. This holds because
                // burst.wav was written at rate.
                weighted += e * i / rate;
            }
        return energy > 0.0 ? weighted / energy : 0.0;
    };
    const double forward = energyCentre ({}, "forward.wav");
    const double reversed = energyCentre ({ "--reverse" }, "reversed.wav");
    // Reversed must land at least 0.2 s later, a margin chosen so that small differences between
    // renders cannot pass the test.
    constexpr double clearlyLaterSeconds = 0.2;
    EXPECT_GT (reversed, forward + clearlyLaterSeconds) << "energy centres: forward " << forward << " s, reversed " << reversed << " s";
}

// Without --offline the render used to run the plug-in live but unpaced, so its background work
// fell behind and parts of the reverb went missing, differently on every run.
TEST (RenderTool, rendersExactlyByDefaultTheSameAsOffline)
{
    const Sandbox sandbox;
    const auto input = sandbox["burst.wav"].getFullPathName();
    // Two default renders and one with --offline, all from the same input with the same options.
    const juce::StringArray outputs { "first.wav", "second.wav", "offline.wav" };
    for (const auto& name : outputs)
    {
        juce::StringArray arguments { "--ir", "2", "--block", "64", input, sandbox[name.toRawUTF8()].getFullPathName() };
        // Only the third render gets --offline, placed at the front of its arguments.
        if (name == "offline.wav")
            arguments.insert (0, "--offline");
        const auto run = runRenderTool (arguments);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The two default runs must also report the offline mode, which ties the default to the
        // offline path.
        EXPECT_TRUE (run.output.contains ("offline (exact)")) << run.output;
    }

    const auto first = WavFiles::read (sandbox["first.wav"]);
    ASSERT_EQ (first.getNumSamples(), burstLength + tailSamples);
    // The two default runs are compared with each other and with the offline run, so any variation
    // from run to run fails.
    EXPECT_TRUE (WavFiles::sameSamples (first, WavFiles::read (sandbox["second.wav"])));
    EXPECT_TRUE (WavFiles::sameSamples (first, WavFiles::read (sandbox["offline.wav"])));
}

TEST (RenderTool, realtimeRenderIsPacedAtTheFileRateAndCarriesTheReverb)
{
    // The burst comes a second in, clear of how the plug-in starts up live.
    const WavFiles::ScratchDirectory scratch;
    // 48000 samples, so the input is 60000 frames: one second of silence, then the burst.
    const int burstAt = (int) rate;
    juce::AudioBuffer<float> input (2, burstAt + burstLength);
    input.clear();
    const auto burst = WavFiles::noiseBurst (2, burstLength);
    for (int c = 0; c < 2; ++c)
        input.copyFrom (c, burstAt, burst, c, 0, burstLength);
    ASSERT_TRUE (WavFiles::write (scratch["late.wav"], input, rate));

    const auto output = scratch["live.wav"];
    // The clock runs around the whole child process, so start-up time only makes took longer. It
    // cannot make a render that was not paced look paced.
    const auto started = std::chrono::steady_clock::now();
    const auto run = runRenderTool ({ "--realtime", scratch["late.wav"].getFullPathName(), output.getFullPathName() });
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("real time (paced)")) << run.output;

    const auto rendered = WavFiles::read (output);
    // 60000 + 480000 = 540000 frames.
    ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples() + tailSamples);
    // A live stream cannot deliver its last block before that block's time has come.
    const double lastBlockDue = (rendered.getNumSamples() - 512) / rate;
    EXPECT_GE (took.count(), lastBlockDue);
    // The reverb rings on after the burst.
    EXPECT_GT (rendered.getMagnitude (input.getNumSamples(), (int) (0.5 * rate)), 1e-3f);
}
