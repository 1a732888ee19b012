/*
 * Checks PreDelay: how samplesFor rounds and clamps milliseconds to samples, that a steady delay
 * is an exact sample shift whatever the block sizes, that a new delay crossfades over
 * crossfadeSeconds and then holds exactly, that jumping delays add no steps larger than the
 * signal's own, and that skipSilence leaves the same state as processing zeros. The helper run
 * drives one channel through process in cycled block lengths with a target per block, and noise
 * gives the same signal on every call.
 */
#include "reverb/PreDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    // Runs one channel through the delay in blocks of the given lengths (cycled), asking for the
    // delay targets[k] in block k (the last one from then on).
    std::vector<float> run (PreDelay& delay, const std::vector<float>& input, const std::vector<uint32_t>& blocks,
                            const std::vector<uint32_t>& targets)
    {
        // process works in place on the channel pointers, so the output starts as a copy of the
        // input.
        std::vector<float> output = input;
        size_t position = 0;
        for (size_t k = 0; position < output.size(); ++k)
        {
            // The last block is cut to what is left: 30000 samples in blocks of 512 give 58 full
            // blocks (29696), then 304.
            const auto n = std::min<size_t> (blocks[k % blocks.size()], output.size() - position);
            // Only the first pointer is set, since every test prepares the delay with one channel.
            float* channels[2] = { output.data() + position, nullptr };
            // Blocks past the end of targets keep asking for its last delay.
            delay.process (channels, (uint32_t) n, targets[std::min (k, targets.size() - 1)]);
            position += n;
        }
        return output;
    }

    std::vector<float> noise (size_t length)
    {
        // The fixed seed makes every call return the same noise, so the two delays in the skip
        // test receive identical input.
        std::mt19937 random (11);
        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        std::vector<float> signal (length);
        for (float& s : signal)
            s = uniform (random);
        return signal;
    }
}

TEST (PreDelay, samplesForRoundsTheMillisecondsAtTheRateAndKeepsThemInRange)
{
    const struct
    {
        float milliseconds;
        double rate;
        uint32_t samples;
    } cases[] = { { 0.0f, 48000.0, 0 },
                  { 0.01f, 48000.0, 0 },
                  { 1.0f, 48000.0, 48 },
                  { 37.3f, 96000.0, 3581 },
                  { 250.0f, 44100.0, 11025 },
                  { 250.0f, 384000.0, 96000 },
                  { 1000.0f, 48000.0, 12000 },
                  { -5.0f, 48000.0, 0 },
                  { std::numeric_limits<float>::quiet_NaN(), 48000.0, 0 },
                  { std::numeric_limits<float>::infinity(), 8000.0, 2000 } };
    for (const auto& c : cases)
        EXPECT_EQ (PreDelay::samplesFor (c.milliseconds, c.rate), c.samples) << c.milliseconds << " ms at " << c.rate;
}

TEST (PreDelay, aSteadyDelayReturnsTheInputExactlyThatManySamplesLaterInAnyBlockPattern)
{
    const auto input = noise (30000);
    // 12000 is the 250 ms limit at 48 kHz; block lengths of 1 and 7 force reads that wrap across
    // many block boundaries.
    for (uint32_t delaySamples : { 0u, 1u, 4095u, 12000u })
        for (const auto& blocks : { std::vector<uint32_t> { 512 }, std::vector<uint32_t> { 1, 7, 300, 4096 } })
        {
            PreDelay delay;
            delay.prepare (48000.0, 1, delaySamples);
            const auto output = run (delay, input, blocks, { delaySamples });
            for (size_t i = 0; i < output.size(); ++i)
                ASSERT_EQ (output[i], i < delaySamples ? 0.0f : input[i - delaySamples]) << delaySamples << " samples, at " << i;
        }
}

TEST (PreDelay, aNewDelayFadesInOverTheCrossfadeThenHoldsExactly)
{
    const auto input = noise (20000);
    PreDelay delay;
    delay.prepare (48000.0, 1, 100);
    // 100 samples for twelve blocks, then 2500.
    std::vector<uint32_t> targets (12, 100);
    targets.push_back (2500);
    const auto output = run (delay, input, { 256 }, targets);
    // 3072 is the first sample of block 12, the first block that asks for 2500.
    constexpr size_t change = 12 * 256;
    const auto fadeEnd = change + (size_t) std::lround (PreDelay::crossfadeSeconds * 48000.0);
    // Outputs before sample 100 are the delay's initial silence.
    for (size_t i = 100; i < change; ++i)
        ASSERT_EQ (output[i], input[i - 100]) << i;
    for (size_t i = change; i < fadeEnd; ++i)
    {
        // During the fade each output lies between the old and new taps, with 1e-6 allowed for
        // rounding.
        const float low = std::min (input[i - 100], input[i - 2500]), high = std::max (input[i - 100], input[i - 2500]);
        ASSERT_GE (output[i], low - 1e-6f) << i;
        ASSERT_LE (output[i], high + 1e-6f) << i;
    }
    for (size_t i = fadeEnd; i < output.size(); ++i)
        ASSERT_EQ (output[i], input[i - 2500]) << i;
    EXPECT_EQ (delay.getCurrentDelay(), 2500u);
}

TEST (PreDelay, aMovingDelayNeverStepsFurtherThanTheSignalItself)
{
    // A 440 Hz sine whose delay jumps about every block: jumping or sliding the read position
    // would step by up to twice the amplitude or shift the pitch; crossfaded taps stay within the
    // sine's own largest step plus the fades' small slope.
    const double rate = 48000.0;
    std::vector<float> input (96000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = (float) std::sin (2.0 * pi * 440.0 * (double) i / rate);
    // A unit sine's largest step between samples is about 2π·440/48000 ≈ 0.0576.
    const float ownStep = (float) (2.0 * pi * 440.0 / rate);

    std::mt19937 random (5);
    std::uniform_int_distribution<uint32_t> anyDelay (0, PreDelay::samplesFor (PreDelay::maxMilliseconds, rate));
    std::vector<uint32_t> targets (200);
    for (auto& target : targets)
        target = anyDelay (random);

    PreDelay delay;
    delay.prepare (rate, 1, 0);
    // 200 targets of 480 samples cover all 96000 samples, so the delay may jump at every block.
    const auto output = run (delay, input, { 480 }, targets);
    float worst = 0.0f;
    for (size_t i = 1; i < output.size(); ++i)
        worst = std::max (worst, std::abs (output[i] - output[i - 1]));
    // The 10% margin allows for the slope of the fades.
    EXPECT_LE (worst, 1.1f * ownStep);
}

struct SkipCase
{
    const char* name;
    uint32_t skipped;             // samples of silence skipped
    std::vector<uint32_t> moves;  // delays asked for while silent, one per block of 300 samples
};
// Prints only the case's name in gtest messages.
[[maybe_unused]] void PrintTo (const SkipCase& c, std::ostream* os)
{
    *os << c.name;
}
class PreDelaySkip : public testing::TestWithParam<SkipCase>
{};

// Skipping silence moves the delay on exactly as processing it would: the noise that follows
// comes out bit for bit the same, through fades begun, under way or chained in the silence.
TEST_P (PreDelaySkip, movesOnAsProcessingTheSilenceWould)
{
    const double rate = 48000.0;
    const uint32_t start = 1000, blockLength = 300;
    const auto& c = GetParam();
    PreDelay processed, skipped;
    processed.prepare (rate, 1, start);
    skipped.prepare (rate, 1, start);
    std::vector<float> silence (blockLength, 0.0f);
    uint32_t done = 0;
    // Silence goes in 300-sample blocks; 5000 samples make 16 full blocks and then 200.
    for (size_t k = 0; done < c.skipped; ++k)
    {
        const uint32_t n = std::min (blockLength, c.skipped - done);
        // With no moves the delay stays at start.
        const uint32_t target = c.moves.empty() ? start : c.moves[std::min (k, c.moves.size() - 1)];
        float* channels[2] = { silence.data(), nullptr };
        processed.process (channels, n, target);
        skipped.skipSilence (n, target);
        done += n;
    }
    const auto input = noise (4000);
    const uint32_t last = c.moves.empty() ? start : c.moves.back();
    // Both delays then get the same noise and target, so any difference can only come from the
    // state left by the silence.
    EXPECT_EQ (run (processed, input, { 64 }, { last }), run (skipped, input, { 64 }, { last }));
    EXPECT_EQ (processed.getCurrentDelay(), skipped.getCurrentDelay());
}

INSTANTIATE_TEST_SUITE_P (Moves, PreDelaySkip,
                          testing::Values (SkipCase { "steady", 5000, {} },
                                           SkipCase { "fadeUnderWayAtTheEnd", 1200, { 1000, 1000, 1000, 1000, 3000 } },
                                           SkipCase { "fadeOver", 5000, { 3000 } },
                                           SkipCase { "fadeChainedToALaterMove", 3000, { 3000, 3000, 200 } },
                                           SkipCase { "backToTheStartMidFade", 2000, { 3000, 1000 } },
                                           SkipCase { "fadesEveryBlock", 6000, { 10, 2000, 40, 11000, 0, 1 } }),
                          [] (const testing::TestParamInfo<SkipCase>& caseInfo) { return std::string (caseInfo.param.name); });
