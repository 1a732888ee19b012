/*
 * Tests how the processor saves and restores its parameters as a chunk that wraps XML text in a
 * binary header (magic, text length, text, NUL), and how it checks the VST3 wrapper's component
 * chunk. Helpers build chunks from raw bytes, from XML text or from any framework text format, and
 * `runOnHostThread` runs each restore on a thread with a host-sized stack under a time limit. A
 * readable chunk sets every parameter, clamped to its range and with missing entries at their
 * defaults. A malformed chunk is ignored and leaves every parameter as it was. Random and
 * hand-made bad chunks must never crash the restore or leave a range.
 */
#include "plugin/OstrafenComponentChunk.h"
#include "plugin/OstrafenPluginProcessor.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>

namespace
{
    // Values in plain parameter units, not normalised. They are set by `setAllParameters` and
    // compared by `expectValues`.
    struct ParameterValues
    {
        // The random-chunk test holds these ranges: decay 0..1, color and dryWet -1..1, irIndex a
        // whole number from 1 to 6.
        float decay, color, dryWet, irIndex;
    };

    // The raw values are the atomics that the audio side reads, in plain units. They are
    // comparable with what `setParameter` takes.
    ParameterValues readParameters (OstrafenAudioProcessor& processor)
    {
        auto& state = processor.valueTreeState;
        return { state.getRawParameterValue ("decayState")->load(), state.getRawParameterValue ("colorState")->load(),
                 state.getRawParameterValue ("dryWetState")->load(), state.getRawParameterValue ("irIndexState")->load() };
    }

    // The id must name an existing parameter, because the pointer is used unchecked. The plain
    // value goes through the parameter's own range into the 0..1 form that `setValueNotifyingHost`
    // expects.
    void setParameter (OstrafenAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.valueTreeState.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    void setAllParameters (OstrafenAudioProcessor& processor, ParameterValues values)
    {
        setParameter (processor, "decayState", values.decay);
        setParameter (processor, "colorState", values.color);
        setParameter (processor, "dryWetState", values.dryWet);
        setParameter (processor, "irIndexState", values.irIndex);
    }

    // `EXPECT_FLOAT_EQ` allows a few units in the last place, so values that went through
    // normalisation and text still match.
    void expectValues (OstrafenAudioProcessor& processor, ParameterValues expected)
    {
        const auto actual = readParameters (processor);
        EXPECT_FLOAT_EQ (actual.decay, expected.decay);
        EXPECT_FLOAT_EQ (actual.color, expected.color);
        EXPECT_FLOAT_EQ (actual.dryWet, expected.dryWet);
        EXPECT_FLOAT_EQ (actual.irIndex, expected.irIndex);
    }

    // These match what a fresh instance saves (see
    // `freshInstanceSavesTheDefaultsUnderItsOwnRoot`).
    constexpr ParameterValues defaults { 1.0f, 0.0f, 0.0f, 1.0f };
    // Every field differs from its default and lies inside its range. A restore that sets or
    // ignores a parameter therefore shows as a change or no change.
    constexpr ParameterValues changed { 0.25f, -0.5f, 0.75f, 4.0f };

    // The framework's binary wrapper around raw text bytes (which need not be valid UTF-8):
    // magic, length, text, NUL.
    juce::MemoryBlock chunkFromBytes (const std::string& text)
    {
        juce::MemoryBlock block;
        // False means the stream writes from the block's start instead of appending to it.
        juce::MemoryOutputStream out (block, false);
        // `writeInt` writes little-endian, which is the order the layout test reads back.
        out.writeInt (0x21324356);
        // The length counts the text bytes only. A 10-byte text gives 4 + 4 + 10 + 1 = 19 bytes in
        // all, with the field at 19 - 9 = 10.
        out.writeInt ((int) text.size());
        out.write (text.data(), text.size());
        // The trailing NUL is not counted in the length field.
        out.writeByte (0);
        // The stream is flushed before the block is returned, so the block's size matches what was
        // written.
        out.flush();
        return block;
    }

    juce::MemoryBlock chunkFromXml (const juce::String& xmlText)
    {
        // `toStdString` yields the string's UTF-8 bytes, so XML text goes through the same byte
        // path as raw bytes.
        return chunkFromBytes (xmlText.toStdString());
    }

    // Hosts restore state on threads with far smaller stacks than a test program's main thread.
    constexpr size_t hostThreadStackBytes = 512 * 1024;
    // Far beyond what restoring any chunk takes, even in a sanitizer build.
    constexpr auto restoreTimeLimit = std::chrono::seconds (30);

    // Runs job on a thread with a host-sized stack. A job still running after the time limit
    // has hung: a hung thread cannot be stopped, so the program reports it and aborts.
    void runOnHostThread (std::function<void()> job)
    {
        // This lives in the calling frame and the thread only gets a pointer to it. The caller
        // must not return while the thread can still touch it: it waits for `done` and then joins.
        struct Shared
        {
            std::function<void()> job;
            std::mutex mutex;
            std::condition_variable finished;
            // This is the wait's predicate. It also guards against spurious wake-ups and against a
            // notify sent before the waiter starts waiting.
            bool done = false;
        } shared { std::move (job), {}, {}, false };

        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        // A restore that recurses once per XML level overflows a stack of this size, as it would
        // on a host's thread. It does not overflow the much larger main-thread stack.
        pthread_attr_setstacksize (&attributes, hostThreadStackBytes);
        pthread_t thread;
        // A lambda without captures converts to the plain function pointer that `pthread_create`
        // takes.
        const auto body = [] (void* argument) -> void*
        {
            auto& s = *static_cast<Shared*> (argument);
            // The job runs without the lock. Only the `done` flag is set under it, so the waiter
            // cannot miss the notify.
            s.job();
            const std::lock_guard<std::mutex> lock (s.mutex);
            s.done = true;
            s.finished.notify_one();
            return nullptr;
        };
        // If the thread cannot be created, the assertion fails the test and returns before any
        // wait.
        ASSERT_EQ (pthread_create (&thread, &attributes, body, &shared), 0);
        // The attributes are only needed while the thread is created, so they can be destroyed as
        // soon as it exists.
        pthread_attr_destroy (&attributes);

        std::unique_lock<std::mutex> lock (shared.mutex);
        // `wait_for` with a predicate returns false only if the limit passed while `done` was
        // still false.
        if (! shared.finished.wait_for (lock, restoreTimeLimit, [&] { return shared.done; }))
        {
            std::fprintf (stderr, "%s: restoring the chunk hung\n", testing::UnitTest::GetInstance()->current_test_info()->name());
            // Aborting instead of returning matters here. `shared` and everything the job captured
            // by reference live in this frame, and the hung thread still uses them.
            std::abort();
        }
        lock.unlock();
        // After the join the thread no longer touches `shared`, so it may go out of scope.
        pthread_join (thread, nullptr);
    }

    void restoreOnHostThread (OstrafenAudioProcessor& processor, const juce::MemoryBlock& chunk)
    {
        // `setStateInformation` takes the size as an int, so the block's size is narrowed. The
        // chunks here are far below the int range.
        runOnHostThread ([&] { processor.setStateInformation (chunk.getData(), (int) chunk.getSize()); });
    }

    // A saved chunk's XML written in another text format than the plug-in's current one.
    juce::MemoryBlock chunkInFormat (ParameterValues values, const juce::XmlElement::TextFormat& format)
    {
        // The root carries the plug-in's own tag, so the restore accepts the text whatever its
        // layout.
        juce::XmlElement root ("OstrafenParams");
        const std::pair<const char*, float> entries[] = { { "decayState", values.decay },
                                                          { "colorState", values.color },
                                                          { "dryWetState", values.dryWet },
                                                          { "irIndexState", values.irIndex } };
        // One PARAM element per parameter, with `id` and `value` attributes. This is the same
        // shape as the plug-in's own save, without preDelay and reverse.
        for (const auto& [id, value] : entries)
        {
            auto* param = root.createNewChildElement ("PARAM");
            param->setAttribute ("id", id);
            param->setAttribute ("value", value);
        }
        // `format` decides the indentation, line breaks and declaration, so one set of values can
        // be saved in several text forms.
        return chunkFromXml (root.toString (format));
    }

    // The state's own XML with its root's content replaced.
    juce::String stateXml (const juce::String& content)
    {
        // `content` goes between the root tags unchecked, so tests can put malformed markup inside
        // an otherwise well-formed state.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OstrafenParams>" + content + "</OstrafenParams>";
    }

    // Built in one allocation per half: appending level by level copies the whole string each
    // time, which took minutes at 100,000 levels under the address sanitizer.
    juce::String nested (int levels)
    {
        // All openings come first, then all closings. For example, `nested (2)` gives
        // `<a><a></a></a>`.
        return juce::String::repeatedString ("<a>", levels) + juce::String::repeatedString ("</a>", levels);
    }

    class ProcessorState : public testing::Test
    {
    protected:
        // `TEST_F` builds a fresh fixture for each test, so every test here starts from a new
        // instance at its defaults.
        std::unique_ptr<OstrafenAudioProcessor> processor = std::make_unique<OstrafenAudioProcessor>();
    };
}

TEST_F (ProcessorState, freshInstanceSavesTheDefaultsUnderItsOwnRoot)
{
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("OstrafenParams"));
    // Six children: the four parameters that `ParameterValues` covers, plus preDelay and reverse.
    EXPECT_EQ (xml->getNumChildElements(), 6);

    std::map<juce::String, double> values;
    // Entries are keyed by id, so the check does not depend on the order in which the plug-in
    // writes them.
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");
    EXPECT_EQ (values, (std::map<juce::String, double> { { "decayState", 1.0 },
                                                         { "colorState", 0.0 },
                                                         { "dryWetState", 0.0 },
                                                         { "irIndexState", 1.0 },
                                                         { "preDelayState", 0.0 },
                                                         { "reverseState", 0.0 } }));
}

TEST_F (ProcessorState, aChunkFromBeforePreDelayAndReverseLoadsTheFourAndTurnsBothOff)
{
    // As the plug-in wrote it before the two were appended: the four entries only.
    const auto chunk = chunkFromXml (stateXml ("<PARAM id=\"colorState\" value=\"-0.5\"/><PARAM id=\"decayState\" value=\"0.25\"/>"
                                               "<PARAM id=\"dryWetState\" value=\"0.75\"/><PARAM id=\"irIndexState\" value=\"4.0\"/>"));
    // Both are moved off their defaults first, so the restore must turn them off rather than leave
    // them alone.
    setParameter (*processor, "preDelayState", 120.0f);
    setParameter (*processor, "reverseState", 1.0f);
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The four entries are written in a different order than the plug-in writes them, and are
    // matched by id.
    expectValues (*processor, changed);
    EXPECT_EQ (processor->valueTreeState.getRawParameterValue ("preDelayState")->load(), 0.0f);
    EXPECT_EQ (processor->valueTreeState.getRawParameterValue ("reverseState")->load(), 0.0f);
}

TEST_F (ProcessorState, preDelayAndReverseRoundTripBesideTheFour)
{
    setAllParameters (*processor, changed);
    setParameter (*processor, "preDelayState", 123.45f);
    setParameter (*processor, "reverseState", 1.0f);
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);

    auto fresh = std::make_unique<OstrafenAudioProcessor>();
    fresh->setStateInformation (chunk.getData(), (int) chunk.getSize());
    expectValues (*fresh, changed);
    // preDelay is checked within a tolerance rather than exactly, unlike the other values.
    EXPECT_NEAR (fresh->valueTreeState.getRawParameterValue ("preDelayState")->load(), 123.45f, 0.005f);
    EXPECT_EQ (fresh->valueTreeState.getRawParameterValue ("reverseState")->load(), 1.0f);
}

TEST_F (ProcessorState, chunkHasTheBinaryXmlLayout)
{
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);
    const auto* bytes = static_cast<const uint8_t*> (chunk.getData());

    // The chunk must be more than 9 bytes (8 header bytes plus the NUL), so at least one byte of
    // text is present.
    ASSERT_GT (chunk.getSize(), 9u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes), 0x21324356u);
    // The length field equals the size less 9: the 8 header bytes and the trailing NUL are not
    // counted.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), chunk.getSize() - 9);
    EXPECT_EQ (bytes[chunk.getSize() - 1], 0);
    // The text starts right after the 8-byte header and runs up to, but not including, the NUL.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)), chunk.getSize() - 9);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // The state is saved on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));
}

TEST_F (ProcessorState, restoresAllFourParametersFromASavedChunk)
{
    setAllParameters (*processor, changed);
    juce::MemoryBlock chunk;
    processor->getStateInformation (chunk);

    // The values are reset before the restore so the check cannot pass on values left over from
    // before.
    setAllParameters (*processor, defaults);
    expectValues (*processor, defaults);

    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    expectValues (*processor, changed);
}

// `make` builds the chunk only when its case runs, so building a large chunk costs nothing for
// other cases.
struct BadChunkCase
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
};

// GoogleTest prints this name for a failing case instead of the struct's bytes.
void PrintTo (const BadChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessorIgnoresChunk : public testing::TestWithParam<BadChunkCase>
{
protected:
    // One instance serves every case in the suite, created once and released after the last case.
    // Each case sets `changed` first, so no case depends on the one before it.
    static inline std::unique_ptr<OstrafenAudioProcessor> processor;
    static void SetUpTestSuite() { processor = std::make_unique<OstrafenAudioProcessor>(); }
    static void TearDownTestSuite() { processor.reset(); }
};

// A bad chunk leaves every parameter as it was. A readable chunk with unknown ids, by contrast,
// resets them to their defaults (see
// `chunkWhoseIdsMatchNothingReturnsEveryParameterToItsDefault`).
TEST_P (ProcessorIgnoresChunk, onAHostSizedStackAndKeepsEveryParameter)
{
    setAllParameters (*processor, changed);
    restoreOnHostThread (*processor, GetParam().make());
    expectValues (*processor, changed);
}

namespace
{
    // This is a fresh instance's save, so it holds the defaults in the plug-in's exact layout.
    juce::MemoryBlock validChunk()
    {
        auto processor = std::make_unique<OstrafenAudioProcessor>();
        juce::MemoryBlock chunk;
        processor->getStateInformation (chunk);
        return chunk;
    }
}

INSTANTIATE_TEST_SUITE_P (
    BadInput, ProcessorIgnoresChunk,
    testing::Values (
        BadChunkCase { "empty", [] { return juce::MemoryBlock(); } },
        BadChunkCase { "eightBytes",
                       []
                       {
                           auto c = validChunk();
                           // Only the magic and the length field remain, with no text and no NUL.
                           c.setSize (8);
                           return c;
                       } },
        BadChunkCase { "wrongMagic",
                       []
                       {
                           auto c = validChunk();
                           // Flipping bits in the first byte changes the magic while every other
                           // byte stays valid.
                           static_cast<char*> (c.getData())[0] ^= 0x55;
                           return c;
                       } },
        BadChunkCase { "storedLengthZero",
                       []
                       {
                           auto c = validChunk();
                           // Bytes 4 to 7 are the length field.
                           std::memset (static_cast<char*> (c.getData()) + 4, 0, 4);
                           return c;
                       } },
        BadChunkCase { "truncatedXml",
                       []
                       {
                           auto c = validChunk();
                           // Halving the chunk cuts the XML text mid-way and drops the trailing
                           // NUL.
                           c.setSize (c.getSize() / 2);
                           return c;
                       } },
        BadChunkCase { "anotherPluginsRootTag",
                       [] { return chunkFromXml ("<OtherParams><PARAM id=\"decayState\" value=\"0.1\"/></OtherParams>"); } },
        BadChunkCase { "notXmlAtAll", [] { return chunkFromXml ("this is not xml"); } },
        BadChunkCase {
            "invalidUtf8",
            [] { return chunkFromBytes ("<OstrafenParams><PARAM id=\"decayState\" value=\"0.1\"/>\xC3\xA9\xE2\x82</OstrafenParams>"); } },
        // The framework's reader recursed once per level and overflowed the stack here.
        BadChunkCase { "hundredThousandNestedElements", [] { return chunkFromXml (stateXml (nested (100000))); } },
        BadChunkCase { "nestedOneLevelDeeperThanAllowed",
                       [] { return chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"0.1\"/>" + nested (4))); } },
        BadChunkCase { "unterminatedProcessingInstructionInContent",
                       [] { return chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"0.1\"/><?")); } },
        BadChunkCase { "strayPiOpeningBeforeTheEnd",
                       [] { return chunkFromBytes ("<OstrafenParams><PARAM id=\"decayState\" value=\"0.1\"/><?</OstrafenParams>"); } },
        BadChunkCase { "oneByteOverTheSizeLimit",
                       []
                       {
                           auto c = validChunk();
                           // This is the text alone: it skips the 8-byte header and leaves out the
                           // NUL, so its length is the size less 9.
                           const auto text = juce::String::fromUTF8 (static_cast<const char*> (c.getData()) + 8, (int) c.getSize() - 9);
                           // With S as the valid chunk's size, 65536 - S + 1 spaces make the new
                           // chunk S + 65536 - S + 1 = 65537 bytes. That is one byte over 64 KiB.
                           return chunkFromXml (
                               text.replace ("</OstrafenParams>",
                                             juce::String::repeatedString (" ", 64 * 1024 - (int) c.getSize() + 1) + "</OstrafenParams>"));
                       } },
        BadChunkCase {
            "moreElementsThanAllowed", []
            { return chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"0.1\"/>" + juce::String::repeatedString ("<x/>", 256))); } },
        BadChunkCase { "moreAttributesThanAllowed",
                       []
                       {
                           // Fifteen extra attributes, `a0` to `a14`, plus `id` and `value` make
                           // 17 on one element.
                           juce::String attributes;
                           for (int i = 0; i < 15; ++i)
                               attributes << " a" << i << "=\"\"";
                           return chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"0.1\"" + attributes + "/>"));
                       } },
        BadChunkCase { "unclosedRoot", [] { return chunkFromXml ("<OstrafenParams><PARAM id=\"decayState\" value=\"0.1\"/>"); } },
        BadChunkCase { "mismatchedEndTag", [] { return chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"0.1\"></PARAMS>")); } },
        BadChunkCase { "duplicateAttribute",
                       [] { return chunkFromXml (stateXml ("<PARAM id=\"decayState\" id=\"colorState\" value=\"0.1\"/>")); } },
        BadChunkCase { "unknownEntity", [] { return chunkFromXml (stateXml ("<PARAM id=\"decay&foo;\" value=\"0.1\"/>")); } },
        BadChunkCase { "secondRoot", [] { return chunkFromXml (stateXml ("") + "<OstrafenParams/>"); } },
        BadChunkCase { "documentTypeDeclaration", [] { return chunkFromXml ("<!DOCTYPE x [<!ENTITY e \"e\">]>" + stateXml ("")); } }),
    [] (const testing::TestParamInfo<BadChunkCase>& caseInfo) { return std::string (caseInfo.param.name); });

// Each chunk is restored on a host-sized stack from the defaults. Every one must bring back
// `changed`, so no accepted form may be ignored.
TEST_F (ProcessorState, acceptsTheTextInEveryFormTheFrameworkWritesAndTheLargestAllowed)
{
    using Format = juce::XmlElement::TextFormat;
    const std::pair<const char*, juce::MemoryBlock> chunks[] = {
        { "indented with declaration", chunkInFormat (changed, Format()) },
        { "single line without declaration", chunkInFormat (changed, Format().singleLine().withoutHeader()) },
        // The framework's reader looped forever on a processing instruction followed by text.
        { "declaration, comments, a processing instruction before text, CDATA, entities, single quotes and a deeper unknown element",
          chunkFromXml ("<?xml version=\"1.0\"?>\r\n<!-- saved --><OstrafenParams>\n <?tool x?>text<![CDATA[<<]]>"
                        "<PARAM id='decayState' value=\"0.25\"/><PARAM id=\"&#99;olorState\" value=\"-0.5\"/>"
                        "<PARAM id=\"dryWet&#x53;tate\" value=\"0.75\"/><PARAM id=\"irIndexState\" value=\"4\"><x><y/></x></PARAM>"
                        "</OstrafenParams><!-- end -->\n") },
        { "exactly at the size limit",
          []
          {
              // A single line that keeps its declaration is the form the size padding below starts
              // from.
              auto c = chunkInFormat (changed, Format().singleLine());
              const auto text = juce::String::fromUTF8 (static_cast<const char*> (c.getData()) + 8, (int) c.getSize() - 9);
              // With S as this chunk's size, 65536 - S spaces make the final chunk exactly 65536
              // bytes. That is one byte under the case that must be ignored.
              return chunkFromXml (text.replace ("</OstrafenParams>",
                                                 juce::String::repeatedString (" ", 64 * 1024 - (int) c.getSize()) + "</OstrafenParams>"));
          }() },
    };

    for (const auto& [name, chunk] : chunks)
    {
        // The trace names the failing chunk in the test output.
        SCOPED_TRACE (name);
        // Starting from the defaults means that an ignored chunk fails the check instead of
        // passing on leftovers.
        setAllParameters (*processor, defaults);
        restoreOnHostThread (*processor, chunk);
        expectValues (*processor, changed);
    }
}

TEST_F (ProcessorState, chunkWithOnlyDecayRestoresDecayAndDefaultsTheRest)
{
    setAllParameters (*processor, changed);
    // The text has no declaration and no other entries.
    const auto chunk = chunkFromXml ("<OstrafenParams><PARAM id=\"decayState\" value=\"0.25\"/></OstrafenParams>");
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    // Only decay comes from the chunk. The three missing entries go back to their defaults instead
    // of keeping `changed`.
    expectValues (*processor, { 0.25f, 0.0f, 0.0f, 1.0f });
}

TEST_F (ProcessorState, chunkWhoseIdsMatchNothingReturnsEveryParameterToItsDefault)
{
    setAllParameters (*processor, changed);
    // The root is the plug-in's own, but neither id names a parameter.
    const auto chunk =
        chunkFromXml ("<OstrafenParams><PARAM id=\"volume\" value=\"0.3\"/><PARAM id=\"mix\" value=\"1\"/></OstrafenParams>");
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    expectValues (*processor, defaults);
}

TEST_F (ProcessorState, outOfRangeAndNonFiniteValuesNeverLeaveTheParameterRanges)
{
    setAllParameters (*processor, changed);
    const auto chunk = chunkFromXml ("<OstrafenParams>"
                                     "<PARAM id=\"decayState\" value=\"7\"/>"
                                     "<PARAM id=\"colorState\" value=\"nan\"/>"
                                     "<PARAM id=\"dryWetState\" value=\"-inf\"/>"
                                     "<PARAM id=\"irIndexState\" value=\"1e300\"/>"
                                     "</OstrafenParams>");
    // Decay 7 lands on its top end 1, the irIndex at 1e300 on its top end 6, and color's
    // not-a-number becomes 0.
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    const auto values = readParameters (*processor);
    EXPECT_FLOAT_EQ (values.decay, 1.0f);
    EXPECT_FLOAT_EQ (values.color, 0.0f);
    EXPECT_FLOAT_EQ (values.dryWet, 0.0f);  // not a number: back to the default
    EXPECT_FLOAT_EQ (values.irIndex, 6.0f);
}

TEST_F (ProcessorState, finiteValuesBeyondAFloatAreClampedBeforeTheyReachTheParameters)
{
    // Values that overflow a float must never be converted to one. The restored tree and the
    // next save hold the clamped values, also when the parameters already sit at those ends
    // (then no parameter change rewrites the tree). The first save writes the settings into the
    // tree, as a host's save or the framework's timer would: a write still pending at the
    // restore would put the clamped values back into the tree itself and hide an unclamped one.
    setAllParameters (*processor, { 0.0f, 1.0f, -1.0f, 6.0f });
    juce::MemoryBlock before;
    processor->getStateInformation (before);
    // Each value lies beyond, or at, the end where the parameter already sits. Decay -1e300 gives
    // 0, color 1e39 (beyond a float's largest) gives 1, dryWet -3.5 gives -1 and irIndex 1e300
    // gives 6.
    const auto chunk = chunkFromXml (stateXml ("<PARAM id=\"decayState\" value=\"-1e300\"/>"
                                               "<PARAM id=\"colorState\" value=\"1e39\"/>"
                                               "<PARAM id=\"dryWetState\" value=\"-3.5\"/>"
                                               "<PARAM id=\"irIndexState\" value=\"1e300\"/>"));
    restoreOnHostThread (*processor, chunk);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto savedXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (savedXml, nullptr);

    const std::tuple<const char*, double> expected[] = {
        { "decayState", 0.0 }, { "colorState", 1.0 }, { "dryWetState", -1.0 }, { "irIndexState", 6.0 }
    };
    for (const auto& [id, value] : expected)
    {
        // The entry in the state tree is checked, not only the atomic. The tree holds the value
        // that the next save writes.
        const auto entry = processor->valueTreeState.state.getChildWithProperty ("id", id);
        ASSERT_TRUE (entry.isValid()) << id;
        // The comparison is done as doubles, so an unclamped 1e39 or 1e300 in the tree cannot pass
        // as a clamped value.
        EXPECT_EQ (static_cast<double> (entry.getProperty ("value")), value) << id;
        EXPECT_FLOAT_EQ (processor->valueTreeState.getRawParameterValue (id)->load(), (float) value) << id;

        // The saved chunk must hold the clamped values too, not only the live tree.
        const auto* savedEntry = savedXml->getChildByAttribute ("id", id);
        ASSERT_NE (savedEntry, nullptr) << id;
        EXPECT_EQ (savedEntry->getDoubleAttribute ("value"), value) << id;
    }
}

TEST_F (ProcessorState, readsValueTextAsTheFrameworkDidWithoutOverflowingOnLongExponents)
{
    // The framework's own conversion overflowed an int on the first of these.
    const std::pair<const char*, float> cases[] = { { "1e3943999999", 1.0f }, { "-1e400", -1.0f }, { "1e-400", 0.0f }, { "+0.5", 0.5f },
                                                    { " 0.25abc", 0.25f },    { "abc", 0.0f },     { "-0.75", -0.75f } };
    for (const auto& [text, expected] : cases)
    {
        // Each case starts from 0.3, a value that none of the expected results equal.
        setParameter (*processor, "colorState", 0.3f);
        restoreOnHostThread (*processor, chunkFromXml (stateXml (juce::String ("<PARAM id=\"colorState\" value=\"") + text + "\"/>")));
        EXPECT_FLOAT_EQ (readParameters (*processor).color, expected) << text;
    }
}

TEST_F (ProcessorState, thousandsOfRandomChunksNeverCrashOrLeaveTheRanges)
{
    // A fixed seed makes every round reproducible. The failing round is named in the assertion
    // message.
    std::mt19937 random (20261212);
    const auto valid = validChunk();

    for (int round = 0; round < 4000; ++round)
    {
        juce::MemoryBlock chunk;
        if (round % 2 == 0)
        {
            // Pure noise, sometimes behind a valid header.
            chunk.setSize ((size_t) (random() % 200));
            for (size_t i = 0; i < chunk.getSize(); ++i)
                static_cast<uint8_t*> (chunk.getData())[i] = (uint8_t) random();
            // Every fourth round with more than 8 bytes puts the real magic in front, so the noise
            // gets past the magic check into the length field and the text.
            if (round % 4 == 0 && chunk.getSize() > 8)
            {
                const uint32_t magic = 0x21324356u;
                std::memcpy (chunk.getData(), &magic, 4);
            }
        }
        else
        {
            // A valid chunk with a few bytes flipped.
            chunk = valid;
            // At least one byte is changed. The mask is 1..255 and never zero, so each flip does
            // alter its byte.
            for (int flips = 0; flips < 1 + (int) (random() % 4); ++flips)
                static_cast<uint8_t*> (chunk.getData())[random() % chunk.getSize()] ^= (uint8_t) (1 + random() % 255);
        }

        // These restores run on the main thread, unlike the hand-made cases, because noise this
        // short never nests deep.
        processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
        const auto values = readParameters (*processor);
        ASSERT_TRUE (values.decay >= 0.0f && values.decay <= 1.0f) << "round " << round;
        ASSERT_TRUE (values.color >= -1.0f && values.color <= 1.0f) << "round " << round;
        ASSERT_TRUE (values.dryWet >= -1.0f && values.dryWet <= 1.0f) << "round " << round;
        // irIndex must also be a whole number, not merely inside 1..6.
        ASSERT_TRUE (values.irIndex >= 1.0f && values.irIndex <= 6.0f && values.irIndex == std::floor (values.irIndex))
            << "round " << round;
    }
}

namespace
{
    // A component chunk laid out as the VST3 wrapper writes it, around wrapper data of our choice;
    // the size field before the identifier holds the wrapper data's size plus sizeFieldExcess.
    juce::MemoryBlock componentChunk (const juce::MemoryBlock& state, const juce::MemoryBlock& wrapperData, size_t sizeFieldExcess = 0)
    {
        // The layout is the state chunk, eight zero bytes, the wrapper data, a 64-bit size field,
        // then the identifier text.
        juce::MemoryOutputStream out;
        out.write (state.getData(), state.getSize());
        out.writeInt64 (0);
        out.write (wrapperData.getData(), wrapperData.getSize());
        // With `sizeFieldExcess` at 0, the field equals the wrapper data's size. Anything larger
        // makes it point before where the data starts.
        out.writeInt64 ((juce::int64) (wrapperData.getSize() + sizeFieldExcess));
        out << "JUCEPrivateData";
        return out.getMemoryBlock();
    }

    // A wrapper tree holding only `Bypass` off. Its fixed size lets the size-field cases below aim
    // the field exactly.
    juce::MemoryBlock bypassTree()
    {
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Bypass", false, nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    // `writeToStream` writes the framework's own binary tree form. `type` defaults to the
    // identifier that the chunk ends with.
    juce::MemoryBlock wrapperTree (std::function<void (juce::ValueTree&)> fill, const char* type = "JUCEPrivateData")
    {
        juce::ValueTree tree (type);
        fill (tree);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    struct ComponentChunkCase
    {
        const char* name;
        std::function<juce::MemoryBlock (const juce::MemoryBlock& state)> make;
        // The value that `isAcceptable` must return for this chunk.
        bool accepted;
    };

    void PrintTo (const ComponentChunkCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ComponentChunk : public testing::TestWithParam<ComponentChunkCase>
    {};
}

// The wrapper data written by the framework's own writer, so that the check reads exactly the
// format the wrapper writes and reads.
TEST_P (ComponentChunk, isAcceptedOnlyInTheWrappersLayoutWithAFlatTreeOfPlainValues)
{
    // Built once for all cases: a fresh instance's default state, the part before any wrapper
    // data.
    static const auto state = validChunk();
    const auto chunk = GetParam().make (state);
    EXPECT_EQ (OstrafenComponentChunk::isAcceptable (chunk.getData(), chunk.getSize()), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P (
    WrapperLayout, ComponentChunk,
    testing::Values (
        ComponentChunkCase { "stateAlone", [] (const auto& state) { return state; }, true },
        ComponentChunkCase { "bypassOff",
                             [] (const auto& state) {
                                 return componentChunk (state,
                                                        wrapperTree ([] (auto& tree) { tree.setProperty ("Bypass", false, nullptr); }));
                             },
                             true },
        ComponentChunkCase { "bypassOn",
                             [] (const auto& state) {
                                 return componentChunk (state,
                                                        wrapperTree ([] (auto& tree) { tree.setProperty ("Bypass", true, nullptr); }));
                             },
                             true },
        ComponentChunkCase { "noWrapperData", [] (const auto& state) { return componentChunk (state, {}); }, true },
        ComponentChunkCase { "treeWithoutProperties",
                             [] (const auto& state) { return componentChunk (state, wrapperTree ([] (auto&) {})); }, true },
        ComponentChunkCase { "everyPlainValueType",
                             [] (const auto& state)
                             {
                                 // An int, a double, a 64-bit int and a void var are all plain
                                 // values, so this must pass.
                                 return componentChunk (state, wrapperTree (
                                                                   [] (auto& tree)
                                                                   {
                                                                       tree.setProperty ("a", 7, nullptr);
                                                                       tree.setProperty ("b", 0.5, nullptr);
                                                                       tree.setProperty ("c", (juce::int64) 1 << 40, nullptr);
                                                                       tree.setProperty ("d", juce::var(), nullptr);
                                                                   }));
                             },
                             true },
        ComponentChunkCase { "stringValue",
                             [] (const auto& state) {
                                 return componentChunk (state,
                                                        wrapperTree ([] (auto& tree) { tree.setProperty ("Bypass", "yes", nullptr); }));
                             },
                             false },
        ComponentChunkCase { "arrayValue",
                             [] (const auto& state)
                             {
                                 return componentChunk (state,
                                                        wrapperTree (
                                                            [] (auto& tree) {
                                                                tree.setProperty ("Bypass", juce::Array<juce::var> { 1, 2 }, nullptr);
                                                            }));
                             },
                             false },
        ComponentChunkCase { "childTree",
                             [] (const auto& state) {
                                 return componentChunk (
                                     state, wrapperTree ([] (auto& tree) { tree.appendChild (juce::ValueTree ("child"), nullptr); }));
                             },
                             false },
        ComponentChunkCase { "anotherTreeType",
                             [] (const auto& state) { return componentChunk (state, wrapperTree ([] (auto&) {}, "Other")); }, false },
        ComponentChunkCase { "bytesAfterTheTree",
                             [] (const auto& state)
                             {
                                 // A single byte after a complete tree makes the data longer than
                                 // the tree itself.
                                 auto data = wrapperTree ([] (auto& tree) { tree.setProperty ("Bypass", false, nullptr); });
                                 data.append ("x", 1);
                                 return componentChunk (state, data);
                             },
                             false },
        ComponentChunkCase { "wrapperDataOverItsLimit",
                             [] (const auto& state)
                             {
                                 return componentChunk (state, wrapperTree (
                                                                   [] (auto& tree)
                                                                   {
                                                                       // Sixteen properties whose names are 81 or 82
                                                                       // characters each. The tree stays flat and plain but
                                                                       // its data grows large.
                                                                       for (int i = 0; i < 16; ++i)
                                                                           tree.setProperty (juce::String::repeatedString ("n", 80)
                                                                                                 + juce::String (i),
                                                                                             i, nullptr);
                                                                   }));
                             },
                             false },
        // A size field the check trusted would point before the chunk's first byte (read
        // outside the chunk, which the address sanitizer reports) or into the state.
        ComponentChunkCase { "sizeFieldLargerThanTheChunk",
                             [] (const auto& state)
                             {
                                 const auto valid = componentChunk (state, bypassTree());
                                 // The size field is the tree's size plus an excess of
                                 // `valid.getSize()` + 1 - tree size, which gives
                                 // `valid.getSize()` + 1. This chunk has the same size as `valid`,
                                 // so the field claims one byte more than the whole chunk.
                                 return componentChunk (state, bypassTree(), valid.getSize() + 1 - bypassTree().getSize());
                             },
                             false },
        ComponentChunkCase { "sizeFieldReachingIntoTheState", [] (const auto& state) { return componentChunk (state, bypassTree(), 16); },
                             false },
        ComponentChunkCase { "stateNotReadable",
                             [] (const auto&)
                             {
                                 // The state is only an unclosed root, so its XML cannot be read.
                                 // The chunk is rejected even though its wrapper data is valid.
                                 return componentChunk (chunkFromXml ("<OstrafenParams>"),
                                                        wrapperTree ([] (auto& tree) { tree.setProperty ("Bypass", false, nullptr); }));
                             },
                             false }),
    [] (const testing::TestParamInfo<ComponentChunkCase>& caseInfo) { return std::string (caseInfo.param.name); });
