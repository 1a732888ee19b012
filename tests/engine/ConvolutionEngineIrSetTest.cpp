#include "EngineHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// IR sets in the engine's own layout: how they are made (prepareIrSet) and repointing the
// unselected set while the engine plays the other one.
namespace
{
    constexpr uint32_t irLength = 60000;  // reaches the last stage, so every kind of stage takes part

    std::vector<std::vector<float>> noiseInput (int channels, std::size_t length, unsigned seed)
    {
        std::vector<std::vector<float>> input;
        for (size_t c = 0; c < static_cast<size_t> (channels); ++c)
            input.push_back (reference::noise (length, seed + static_cast<unsigned> (c)));
        return input;
    }

}  // namespace

// A set prepared and lent on another thread while the engine plays the first set (threaded stages
// included) is switched to exactly as a set prepared before playing: the whole output is bit for
// bit the same. The other thread starts once playing has begun and the switch is asked for at a
// fixed sample, waiting for that thread there if it is slower, so the output is the same in every
// run; ThreadSanitizer builds check the overlap itself.
TEST (ConvolutionEngineIrSets, aSetPreparedAndLentWhileTheEnginePlaysIsSwitchedToExactly)
{
    const IrSets irs (irLength, 21u);
    const std::size_t length = 140000;
    const std::size_t startPreparing = 5000, requestAt = 40000;
    const auto input = noiseInput (2, length, 80u);

    const auto renderWith = [&] (ConvolutionEngine& engine, const std::function<void (std::size_t)>& atCall)
    {
        engine.setNonRealtime (true);
        bool requested = false;
        return render (engine, input, length, {},
                       [&] (std::size_t first, uint32_t count)
                       {
                           atCall (first);
                           if (! requested && first + count > requestAt)
                           {
                               engine.requestIrSet (1, 1440);
                               requested = true;
                           }
                       });
    };

    auto prepared = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (irs.load (*prepared, 256, 2));
    const auto expected = renderWith (*prepared, [] (std::size_t) {});
    prepared->release();

    auto engine = std::make_unique<ConvolutionEngine>();
    ASSERT_TRUE (engine->prepare (256, 2, irs.capacity));
    const auto* sets = irs.laidOutFor (*engine);
    ASSERT_NE (sets, nullptr);
    ASSERT_TRUE (engine->setIr (sets->set0, nullptr, irLength));

    std::vector<float> lent[2];
    for (auto& channel : lent)
        channel.assign (engine->getIrSetBufferLength (irLength), 0.0f);
    std::atomic<bool> start { false }, lentOut { false };
    bool preparedOk = false, lentOk = false;
    std::thread irSetThread (
        [&]
        {
            while (! start.load (std::memory_order_acquire))
                std::this_thread::yield();
            float* channels[2] { lent[0].data(), lent[1].data() };
            for (int c = 0; c < 2; ++c)
                std::copy (irs.channels[1][c].begin(), irs.channels[1][c].begin() + irLength, lent[c].begin());
            preparedOk = engine->prepareIrSet (channels, irLength);
            const float* set[2] { channels[0], channels[1] };
            lentOk = engine->setUnselectedIrSet (set);
            lentOut.store (true, std::memory_order_release);
        });

    const auto output = renderWith (*engine,
                                    [&] (std::size_t first)
                                    {
                                        if (first >= startPreparing)
                                            start.store (true, std::memory_order_release);
                                        if (first >= requestAt - 2048)
                                            while (! lentOut.load (std::memory_order_acquire))
                                                std::this_thread::sleep_for (std::chrono::microseconds (100));
                                    });
    irSetThread.join();
    engine->release();

    EXPECT_TRUE (preparedOk);
    EXPECT_TRUE (lentOk);
    EXPECT_EQ (output, expected);
}

// What prepareIrSet accepts, that it leaves a declined set untouched, how long a set is, and that
// the unselected set is repointed only while no change to it is asked for.
TEST (ConvolutionEngineIrSets, declinesWhatItCannotLayOutAndRepointsOnlyAnUnselectedSet)
{
    auto engine = std::make_unique<ConvolutionEngine>();
    std::vector<float> buffers[2];
    for (auto& buffer : buffers)
        buffer.assign (2 * irLength + 3 * ConvolutionEngine::tailPartitionSize, 0.5f);
    float* set[2] { buffers[0].data(), buffers[1].data() };
    float* missingRight[2] { buffers[0].data(), nullptr };

    EXPECT_FALSE (engine->prepareIrSet (set, irLength)) << "not prepared";
    EXPECT_EQ (engine->getIrSetBufferLength (irLength), 0u) << "not prepared";

    for (const uint32_t block : { 16u, 128u, 256u, 8192u })
    {
        ASSERT_TRUE (engine->prepare (block, 2, irLength));
        for (const uint32_t length : { 1u, 2u * block - 1, 2u * block + 1, 40000u, irLength })
            EXPECT_GE (engine->getIrSetBufferLength (length), length) << "B " << block << ", length " << length;
        EXPECT_LE (engine->getIrSetBufferLength (irLength), buffers[0].size()) << "B " << block;
        EXPECT_EQ (engine->getIrSetBufferLength (0), 0u);
        EXPECT_EQ (engine->getIrSetBufferLength (irLength + 1), 0u) << "beyond the capacity";
    }

    struct Case
    {
        const char* name;
        float* const* set;
        uint32_t length;
    };
    for (const auto& test : { Case { "null set", nullptr, irLength }, Case { "missing right channel", missingRight, irLength },
                              Case { "empty", set, 0 }, Case { "beyond capacity", set, irLength + 1 } })
    {
        EXPECT_FALSE (engine->prepareIrSet (test.set, test.length)) << test.name;
        for (const auto& buffer : buffers)
            EXPECT_TRUE (std::all_of (buffer.begin(), buffer.end(), [] (float x) { return x == 0.5f; })) << test.name;
    }

    const float* lent[2] { buffers[0].data(), buffers[1].data() };
    EXPECT_FALSE (engine->setUnselectedIrSet (lent)) << "no IR yet";
    ASSERT_TRUE (engine->setIr (nullptr, nullptr, irLength));
    EXPECT_FALSE (engine->setUnselectedIrSet (missingRight)) << "missing right channel";
    EXPECT_TRUE (engine->setUnselectedIrSet (lent));
    engine->requestIrSet (1, 1440);
    EXPECT_FALSE (engine->setUnselectedIrSet (nullptr)) << "a change to it is asked for";

    ASSERT_TRUE (engine->prepare (256, 1, irLength));
    ASSERT_TRUE (engine->setIr (nullptr, nullptr, irLength));
    EXPECT_TRUE (engine->prepareIrSet (missingRight, irLength)) << "mono reads only the left channel";
    EXPECT_TRUE (engine->setUnselectedIrSet (missingRight));
}
