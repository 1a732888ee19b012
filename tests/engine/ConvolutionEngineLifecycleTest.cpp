#include "AllocationCounter.h"
#include "EngineHarness.h"
#include "EngineTestAccess.h"
#include "ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace
{
    using Access = ConvolutionEngineTestAccess;

    std::vector<std::vector<float>> noiseInput (std::size_t length)
    {
        return { reference::noise (length, 1u), reference::noise (length, 2u) };
    }

    struct PrepareCase
    {
        const char* name;
        uint32_t internalBlock;
        uint8_t channels;
        uint32_t capacity;
        bool accepted;
        uint32_t longestCall = 0;  // only decides which stages run on workers: any value is accepted
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const PrepareCase& c, std::ostream* os)
    {
        *os << c.name;
    }

    class ConvolutionEnginePrepare : public testing::TestWithParam<PrepareCase>
    {};
}  // namespace

TEST_P (ConvolutionEnginePrepare, acceptsOnlyConfigurationsItCanConvolve)
{
    const auto& param = GetParam();
    auto engine = std::make_unique<ConvolutionEngine>();
    EXPECT_EQ (engine->prepare (param.internalBlock, param.channels, param.capacity, param.longestCall), param.accepted);
    EXPECT_EQ (Access::isPrepared (*engine), param.accepted);
    EXPECT_FALSE (Access::hasIr (*engine));
    EXPECT_EQ (Access::internalBlockSize (*engine), param.accepted ? param.internalBlock : 0u);
    EXPECT_EQ (Access::numChannels (*engine), param.accepted ? param.channels : 0u);
    engine->release();
    EXPECT_FALSE (Access::isPrepared (*engine));
    EXPECT_EQ (engine->getAllocatedBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ConvolutionEnginePrepare,
    testing::Values (PrepareCase { "smallestBlock", 16, 2, 30000, true }, PrepareCase { "largestBlock", 8192, 2, 30000, true },
                     PrepareCase { "blockBelowSixteen", 8, 2, 30000, false }, PrepareCase { "blockOf16384", 16384, 2, 30000, false },
                     PrepareCase { "blockNotAPowerOfTwo", 48, 2, 30000, false }, PrepareCase { "emptyBlock", 0, 2, 30000, false },
                     PrepareCase { "mono", 64, 1, 30000, true }, PrepareCase { "noChannels", 64, 0, 30000, false },
                     PrepareCase { "threeChannels", 64, 3, 30000, false }, PrepareCase { "oneSampleCapacity", 256, 2, 1, true },
                     PrepareCase { "noCapacity", 256, 2, 0, false }, PrepareCase { "largestCapacity", 256, 2, Access::maxIrCapacity, true },
                     PrepareCase { "capacityBeyondTheLargest", 256, 2, Access::maxIrCapacity + 1, false },
                     PrepareCase { "callsOf960", 512, 2, 60000, true, 960 },
                     PrepareCase { "callsShorterThanTheBlock", 256, 2, 60000, true, 1 },
                     PrepareCase { "callsLongerThanEveryStage", 256, 2, 60000, true, 100000 },
                     PrepareCase { "callsOfTheLargestLength", 256, 2, 60000, true, UINT32_MAX }),
    [] (const testing::TestParamInfo<PrepareCase>& caseInfo) { return std::string (caseInfo.param.name); });

TEST (ConvolutionEngineLifecycle, setIrAcceptsOnlyLengthsWithinTheCapacityAndPointersItNeeds)
{
    const IrSets irs (30000, 1u);
    auto engine = std::make_unique<ConvolutionEngine>();
    EXPECT_FALSE (engine->setIr (irs.set0, irs.set1, 1000)) << "not prepared";
    ASSERT_TRUE (engine->prepare (256, 2, 30000));
    const auto* laidOut = irs.laidOutFor (*engine);
    ASSERT_NE (laidOut, nullptr);
    const float* missingRight[2] { laidOut->set0[0], nullptr };

    struct Case
    {
        const char* name;
        const float* const* set0;
        uint32_t length;
        bool accepted;
    };
    for (const auto& test :
         { Case { "whole capacity", laidOut->set0, 30000, true }, Case { "one sample", laidOut->set0, 1, true },
           Case { "null set", nullptr, 30000, true }, Case { "empty", laidOut->set0, 0, false },
           Case { "beyond capacity", laidOut->set0, 30001, false }, Case { "missing right channel", missingRight, 1000, false } })
    {
        EXPECT_EQ (engine->setIr (test.set0, laidOut->set1, test.length), test.accepted) << test.name;
        EXPECT_EQ (Access::hasIr (*engine), test.accepted) << test.name;
        EXPECT_EQ (Access::irLength (*engine), test.accepted ? test.length : 0u) << test.name;
    }

    ASSERT_TRUE (engine->prepare (256, 1, 30000));
    EXPECT_TRUE (engine->setIr (missingRight, missingRight, 1000)) << "mono reads only the left channel";
}

TEST (ConvolutionEngineLifecycle, outputsSilenceWithoutAnIr)
{
    const IrSets irs (30000, 1u);
    auto engine = std::make_unique<ConvolutionEngine>();
    const auto input = noiseInput (300);

    // Before the first prepare the engine knows no channel count, so it writes nothing at all.
    const auto expectSilence = [&] (const char* when)
    {
        std::vector<std::vector<float>> output (2, std::vector<float> (300, 1.0f));
        float* out[2] { output[0].data(), output[1].data() };
        const float* in[2] { input[0].data(), input[1].data() };
        engine->process (in, out, 300);
        for (const auto& channel : output)
            for (float sample : channel)
                ASSERT_EQ (sample, 0.0f) << when;
    };

    ASSERT_TRUE (engine->prepare (256, 2, irs.capacity));
    expectSilence ("prepared without an IR");
    const auto* laidOut = irs.laidOutFor (*engine);
    ASSERT_NE (laidOut, nullptr);
    ASSERT_TRUE (engine->setIr (laidOut->set0, laidOut->set1, irs.length));
    render (*engine, input, 4096);
    EXPECT_FALSE (engine->setIr (laidOut->set0, laidOut->set1, 0));
    expectSilence ("after a declined IR");
    ASSERT_TRUE (engine->setIr (laidOut->set0, laidOut->set1, irs.length));
    engine->release();
    expectSilence ("after release");
    engine->release();  // a second release is harmless
    EXPECT_FALSE (engine->prepare (256, 2, 0));
    expectSilence ("after a declined prepare");
}

// reset and setIr leave the engine as freshly prepared: a render after them equals a fresh
// engine's render bit for bit, whatever ran before (offline, so timing plays no part).
TEST (ConvolutionEngineLifecycle, resetAndSetIrStartFromACleanState)
{
    const IrSets irs (95536, 2u);
    const IrSets other (50000, 3u, true, 95536);
    const auto input = noiseInput (30000);
    const std::vector<uint32_t> calls { 512, 300, 212, 1, 511, 512 };

    auto fresh = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*fresh, 32, 2));
    fresh->setNonRealtime (true);
    const auto expected = render (*fresh, input, 60000, calls);

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, 32, 2));
    engine->setNonRealtime (true);

    render (*engine, input, 10007, calls);
    Access::reset (*engine);
    EXPECT_EQ (render (*engine, input, 60000, calls), expected) << "after reset";

    ASSERT_TRUE (other.laidOutFor (*engine) != nullptr);
    ASSERT_TRUE (engine->setIr (other.laidOutFor (*engine)->set0, other.laidOutFor (*engine)->set1, other.length));
    render (*engine, input, 10007, calls);
    ASSERT_TRUE (engine->setIr (irs.laidOutFor (*engine)->set0, irs.laidOutFor (*engine)->set1, irs.length));
    EXPECT_EQ (render (*engine, input, 60000, calls), expected) << "after setIr";

    ASSERT_TRUE (irs.load (*engine, 512, 1));  // no release in between, other block and channels
    render (*engine, { input[0] }, 20000, calls);
    ASSERT_TRUE (irs.load (*engine, 32, 2));
    EXPECT_EQ (render (*engine, input, 60000, calls), expected) << "after prepare again";
}

TEST (ConvolutionEngineLifecycle, allocatesForTheCapacityOnly)
{
    auto engine = std::make_unique<ConvolutionEngine>();

    // The longest built-in IR at 48 kHz with room to spare, stereo. Every stage holds its
    // transforms' work area (2N floats), which the audio thread may use too, two spectra more than
    // its partitions and output blocks for both IR sets (an IR change forms both).
    constexpr std::size_t limit = 9u * 1024u * 1024u;
    ASSERT_TRUE (engine->prepare (256, 2, 279553));
    const std::size_t roomSized = engine->getAllocatedBytes();
    EXPECT_LT (roomSized, limit);

    // Each further last-stage partition costs its two input spectra (2 channels x 2N floats).
    ASSERT_TRUE (engine->prepare (256, 2, 279553 + 10 * ConvolutionEngine::tailPartitionSize));
    EXPECT_EQ (engine->getAllocatedBytes() - roomSized, 10u * 2u * 2u * ConvolutionEngine::tailPartitionSize * sizeof (float));

    ASSERT_TRUE (engine->prepare (256, 1, 279553));
    EXPECT_LT (engine->getAllocatedBytes(), roomSized / 2 + roomSized / 8) << "mono holds about half";

    ASSERT_TRUE (engine->prepare (256, 2, 30000));
    EXPECT_GT (roomSized - engine->getAllocatedBytes(), 16u * 2u * 2u * ConvolutionEngine::tailPartitionSize * sizeof (float))
        << "no last stage below 32,768 samples";

    engine->release();
    EXPECT_EQ (engine->getAllocatedBytes(), 0u);
}

TEST (ConvolutionEngineLifecycle, runsDelayedStagesLongerThanTheInlineLimitOnNamedWorkersStartedAtNormalPriority)
{
    const int threadsBefore = thread_start_counter::settledLiveThreads();
    auto engine = std::make_unique<ConvolutionEngine>();

    struct Case
    {
        uint32_t internalBlock, capacity;
        std::set<uint32_t> threaded;
    };
    // Stages of up to 256 samples cost less than a wake-up and run inline at any internal block;
    // longer delayed stages run on workers. From B = 64 on, the head covers four blocks and the
    // first delayed stage is 2B.
    for (const auto& test :
         { Case { 16, 60000, { 512, 1024, 2048, 4096, 8192, 16384 } }, Case { 128, 60000, { 512, 1024, 2048, 4096, 8192, 16384 } },
           Case { 256, 60000, { 512, 1024, 2048, 4096, 8192, 16384 } },
           Case { 256, 3000, { 512, 1024 } },  // stages past the capacity are not even built
           Case { 1024, 60000, { 2048, 4096, 8192, 16384 } }, Case { 8192, 60000, { 16384 } } })
    {
        ASSERT_TRUE (engine->prepare (test.internalBlock, 2, test.capacity));
        std::set<uint32_t> threaded;

        Access::forEachStage (*engine,
                              [&] (const ConvolutionEngineFftStage& stage)
                              {
                                  const uint32_t n = stage.getBlockSize();
                                  const auto* thread = Access::thread (stage);
                                  const bool delayed = stage.getKind() == ConvolutionEngineFftStage::Kind::delayed;
                                  EXPECT_EQ (stage.isThreaded(), delayed && test.threaded.count (n) == 1)
                                      << "stage " << n << " at B " << test.internalBlock;
                                  EXPECT_EQ (thread != nullptr, stage.isThreaded()) << "stage " << n << " at B " << test.internalBlock;
                                  EXPECT_LT (stage.getPieceStart(), test.capacity);

                                  if (thread != nullptr)
                                  {
                                      EXPECT_EQ (thread->getThreadName(), "FftStage_" + juce::String (n));
                                      EXPECT_LE (thread->getThreadName().length(), 15) << "Linux keeps 15 characters";
                                      EXPECT_TRUE (thread->isThreadRunning()) << "stage " << n << " at B " << test.internalBlock;
                                      EXPECT_EQ (thread->getStartPriority(), juce::Thread::Priority::normal);
                                      threaded.insert (n);
                                  }
                              });
        EXPECT_EQ (threaded, test.threaded) << "B " << test.internalBlock << ", capacity " << test.capacity;
        EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (threadsBefore + static_cast<int> (test.threaded.size())));
    }

    engine->release();
    EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (threadsBefore));
}

// The workers must be gone once the engine is: none may run on freed storage.
TEST (ConvolutionEngineLifecycle, destructionStopsWorkersThatAreStillRunning)
{
    const IrSets irs (60000, 1u);
    const int threadsBefore = thread_start_counter::settledLiveThreads();
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, 16, 2));
    ASSERT_TRUE (thread_start_counter::liveThreadsReturnTo (threadsBefore + 6));  // stages 512 ... 16384

    // The last stage's first job is half-way when the engine goes; it is let go a little later,
    // while the destructor waits for it.
    JobGate gate (0);
    Access::installGate (*Access::findStage (*engine, ConvolutionEngine::tailPartitionSize), gate);
    render (*engine, noiseInput (20000), 20000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (! gate.entered.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (gate.entered.load());

    std::thread opener (
        [&gate]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
            gate.open();
        });
    engine.reset();
    EXPECT_TRUE (gate.opened.load()) << "the engine went before its held job had finished";
    opener.join();

    EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (threadsBefore));
}

namespace
{
    struct AudioThreadCase
    {
        uint32_t internalBlock;
        bool nonRealtime;
    };
    // Test listings and failures name the case instead of dumping its bytes.
    [[maybe_unused]] void PrintTo (const AudioThreadCase& c, std::ostream* os)
    {
        *os << "B" << c.internalBlock << (c.nonRealtime ? ", offline" : ", real time");
    }

    class ConvolutionEngineAudioThread : public testing::TestWithParam<AudioThreadCase>
    {};
}  // namespace

// Every call on the audio thread, over call lengths that change every time and IR set changes back
// and forth (a new one as soon as the last is over), allocates nothing and starts no thread.
TEST_P (ConvolutionEngineAudioThread, processAllocatesNothingAndStartsNoThread)
{
    const auto& param = GetParam();
    const IrSets irs (95536, 4u);
    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*engine, param.internalBlock, 2));
    engine->setNonRealtime (param.nonRealtime);

    const std::vector<uint32_t> calls { 512, 300, 212, 1, 511, 512, 0, 8192, 37, 9000 };
    const auto input = noiseInput (9000);
    std::vector<std::vector<float>> output (2, std::vector<float> (9000));
    const float* in[2] { input[0].data(), input[1].data() };
    float* out[2] { output[0].data(), output[1].data() };

    // Started threads are counted where pthread_create can be wrapped; the live count catches a
    // thread that process would start and keep in sanitizer builds too.
    const int threadsBefore = thread_start_counter::countLiveThreads();
    long allocations = 0, threadStarts = 0;
    int switches = 0;
    uint8_t set = 0;
    std::size_t call = 0;
    for (std::size_t sample = 0; sample < 150000; ++call)
    {
        const auto count = calls[call % calls.size()];
        Access::waitUntilIdle (*engine);
        thread_start_counter::start();
        allocation_counter::start();
        if (engine->getSelectedIrSet() == set)
        {
            set ^= 1;
            engine->requestIrSet (set, 300);
            ++switches;
        }
        engine->process (in, out, count);
        allocations += allocation_counter::stop();
        threadStarts += thread_start_counter::stop();
        sample += count;
    }
    EXPECT_EQ (thread_start_counter::countLiveThreads(), threadsBefore);
    engine->release();

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (threadStarts, 0);
    EXPECT_GT (switches, 2);
}

INSTANTIATE_TEST_SUITE_P (Modes, ConvolutionEngineAudioThread,
                          testing::Values (AudioThreadCase { 16, false }, AudioThreadCase { 16, true }, AudioThreadCase { 128, false },
                                           AudioThreadCase { 256, false }, AudioThreadCase { 256, true }, AudioThreadCase { 8192, false },
                                           AudioThreadCase { 8192, true }),
                          [] (const testing::TestParamInfo<AudioThreadCase>& caseInfo) {
                              return "B" + std::to_string (caseInfo.param.internalBlock)
                                     + (caseInfo.param.nonRealtime ? "_nonRealtime" : "_realtime");
                          });

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
// The counter the test above relies on does see threads started in its window (sanitizer builds
// keep the sanitizer's thread creation and count nothing).
TEST (ConvolutionEngineAudioThread, threadStartCounterSeesAThreadStart)
{
    thread_start_counter::start();
    std::thread ([] {}).join();
    EXPECT_EQ (thread_start_counter::stop(), 1);
}
#endif
