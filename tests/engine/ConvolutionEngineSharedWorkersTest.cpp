#include "EngineHarness.h"
#include "ThreadStartCounter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Every engine of the process shares one worker per stage block: the threads do not grow with
// the engines, engines come and go while others play, and each plays exactly what it would play
// alone, offline.
namespace
{
    constexpr uint32_t irLength = 40000;  // reaches the last stage (block 16384)
    constexpr std::size_t streamLength = 60000;
    constexpr int threadedStageSizes = 6;  // 512 ... 16384

    // One engine with its own IR, input and call length, played in real time call by call, and
    // what it plays alone offline.
    struct Instance
    {
        Instance (unsigned seed, uint32_t internalBlock, uint32_t callLength)
            : irs (irLength, seed),
              call (callLength),
              input ({ reference::noise (streamLength, seed + 1), reference::noise (streamLength, seed + 2) }),
              expected (renderSet (irs, 0, internalBlock, input, streamLength, { callLength })),
              output (2, std::vector<float> (streamLength))
        {
            EXPECT_TRUE (engine->prepare (internalBlock, 2, irs.capacity, callLength));
            const auto* sets = irs.laidOutFor (*engine);
            EXPECT_TRUE (sets != nullptr && engine->setIr (sets->set0, sets->set1, irs.length));
            engine->setNonRealtime (false);
        }

        bool done() const { return position >= streamLength; }

        // One host call; false once the stream is over.
        void step()
        {
            const auto count = static_cast<uint32_t> (std::min<std::size_t> (call, streamLength - position));
            const float* in[2] = { input[0].data() + position, input[1].data() + position };
            float* out[2] = { output[0].data() + position, output[1].data() + position };
            engine->process (in, out, count);
            position += count;
        }

        // Everything played so far equals the offline render.
        void expectExact (const char* what) const
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                const std::vector<float> played (output[c].begin(), output[c].begin() + static_cast<std::ptrdiff_t> (position));
                const std::vector<float> wanted (expected[c].begin(), expected[c].begin() + static_cast<std::ptrdiff_t> (position));
                EXPECT_LE (relativeDifference (played, wanted), 1.0e-6) << what << ", channel " << c;
            }
        }

        IrSets irs;
        uint32_t call;
        std::vector<std::vector<float>> input, expected, output;
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
        std::size_t position = 0;
    };
}  // namespace

TEST (ConvolutionEngineSharedWorkers, theThreadsDoNotGrowWithTheEnginesAndEndWithTheLast)
{
    const IrSets irs (irLength, 3u);
    const int before = thread_start_counter::settledLiveThreads();
    std::vector<std::unique_ptr<ConvolutionEngine>> engines;
    for (int count : { 1, 16 })
    {
        while (engines.size() < static_cast<std::size_t> (count))
        {
            engines.push_back (std::make_unique<ConvolutionEngine>());
            ASSERT_TRUE (irs.load (*engines.back(), 128, 2));
        }
        EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (before + threadedStageSizes)) << count << " engines";
    }

    // Released out of order: the workers stay while any engine needs them.
    for (std::size_t k : { 5u, 0u, 15u, 7u })
        engines[k].reset();
    EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (before + threadedStageSizes));
    engines.clear();
    EXPECT_TRUE (thread_start_counter::liveThreadsReturnTo (before));
}

// Engines released and prepared between the calls of others: those that keep playing play
// exactly, and no process call starts a thread.
TEST (ConvolutionEngineSharedWorkers, enginesComingAndGoingLeaveTheOthersExact)
{
    std::vector<std::unique_ptr<Instance>> instances;
    for (unsigned k = 0; k < 4; ++k)
        instances.push_back (std::make_unique<Instance> (10u * k, 128, 128));

    // After these many rounds of calls, instance `leaving` is released (then a new one joins).
    struct Event
    {
        std::size_t round, leaving;
    };
    const std::vector<Event> events { { 80, 2 }, { 160, 0 }, { 240, 3 } };
    std::size_t nextEvent = 0;
    long threadStarts = 0;

    for (std::size_t round = 0;; ++round)
    {
        if (nextEvent < events.size() && events[nextEvent].round == round)
        {
            auto& leaving = instances[events[nextEvent].leaving];
            leaving->engine->release();
            leaving->expectExact ("released");
            leaving = std::make_unique<Instance> (100u + static_cast<unsigned> (nextEvent), 128, 128);
            ++nextEvent;
        }

        bool playing = false;
        for (auto& instance : instances)
        {
            if (instance->done())
                continue;
            thread_start_counter::start();
            instance->step();
            threadStarts += thread_start_counter::stop();
            playing = true;
        }
        if (! playing)
            break;
    }

    for (const auto& instance : instances)
        instance->expectExact ("played to the end");
    EXPECT_EQ (threadStarts, 0);
}

// Two audio threads at once, each with its own engines and call length, share the workers: each
// engine plays exactly.
TEST (ConvolutionEngineSharedWorkers, twoAudioThreadsAtOnceStayExact)
{
    std::vector<std::unique_ptr<Instance>> first, second;
    for (unsigned k = 0; k < 2; ++k)
    {
        first.push_back (std::make_unique<Instance> (200u + k, 128, 128));
        second.push_back (std::make_unique<Instance> (300u + k, 256, 1024));
    }

    const auto play = [] (std::vector<std::unique_ptr<Instance>>& group)
    {
        while (! group.front()->done())
            for (auto& instance : group)
                instance->step();
    };
    std::thread other ([&] { play (second); });
    play (first);
    other.join();

    for (const auto* group : { &first, &second })
        for (const auto& instance : *group)
            instance->expectExact ("two audio threads");
}
