#include "Eventually.h"
#include "ReverbTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace
{
    using Settings = ConvolutionReverb::Settings;

    Settings withIr (int ir, float decay = 1.0f, float color = 0.0f, float dryWet = 0.0f)
    {
        Settings settings;
        settings.irIndex = ir;
        settings.decay = decay;
        settings.color = color;
        settings.dryWet = dryWet;
        return settings;
    }

    std::vector<std::vector<float>> noise (int channels, size_t length, unsigned seed)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> (length));
        for (auto& channel : signal)
            for (float& s : channel)
                s = uniform (random);
        return signal;
    }

    float largestStep (const std::vector<float>& signal, size_t from, size_t to)
    {
        float step = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < to; ++i)
            step = std::max (step, std::abs (signal[i] - signal[i - 1]));
        return step;
    }
}

TEST (ReverbChanges, nothingIsRebuiltOrSwitchedWhileTheSettingsStayPut)
{
    for (bool offline : { true, false })
    {
        const auto settings = withIr (2, 0.4f, -0.3f, 0.2f);
        ReverbRig rig (offline, 48000.0, 512, 2, settings);
        const auto input = noise (2, 512 * 200, 1);
        renderPattern (*rig.reverb, input, { 512 }, settings);
        EXPECT_EQ (ReverbAccess::rebuilds (*rig.reverb), 0u) << "offline " << offline;
        EXPECT_EQ (ReverbAccess::setSwitches (*rig.reverb), 0u) << "offline " << offline;
        EXPECT_EQ (ReverbAccess::irBuilds (*rig.reverb), 0u) << "offline " << offline;
    }
}

TEST (ReverbChanges, aDecayChangeRebuildsUntilTheShapeSettlesThenStops)
{
    ReverbRig rig (true, 48000.0, 1024, 2, withIr (0, 1.0f));
    const auto input = noise (2, 1024 * 200, 2);
    renderPattern (*rig.reverb, input, { 1024 }, withIr (0, 0.3f, 0.5f));
    const auto rebuilds = ReverbAccess::rebuilds (*rig.reverb);
    const auto switches = ReverbAccess::setSwitches (*rig.reverb);
    EXPECT_GT (rebuilds, 1u);
    EXPECT_EQ (switches, rebuilds);

    renderPattern (*rig.reverb, input, { 1024 }, withIr (0, 0.3f, 0.5f));
    EXPECT_EQ (ReverbAccess::rebuilds (*rig.reverb), rebuilds);
    EXPECT_EQ (ReverbAccess::setSwitches (*rig.reverb), switches);
    EXPECT_EQ (ReverbAccess::shaper (*rig.reverb).getHighpassCutoff(), ReverbCurves::lookup (rig.reverb->curves.highpassCutoff, 0.5f));
}

// After an IR change decay changes are rebuilt and switched in as before, and once the shape has
// settled the playing IR is the one a reverb prepared at those settings plays.
TEST (ReverbChanges, afterAnIrChangeDecayChangesComeIntoForce)
{
    constexpr int n = 8192;
    ReverbRig rig (true, 48000.0, n, 2, withIr (0, 1.0f));
    ReverbRig fresh (true, 48000.0, n, 2, withIr (3, 0.4f));
    rig.fill (0.0f);
    rig.run (n, withIr (3, 1.0f));
    ASSERT_TRUE (rig.finishChange (n, withIr (3, 1.0f)));

    uint64_t last = ReverbAccess::rebuilds (*rig.reverb);
    for (int quiet = 0, block = 0; quiet < 10 && block < 400; ++block)
    {
        rig.run (n, withIr (3, 0.4f));
        const uint64_t now = ReverbAccess::rebuilds (*rig.reverb);
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    EXPECT_GT (ReverbAccess::rebuilds (*rig.reverb), 1u);
    EXPECT_EQ (ReverbAccess::setSwitches (*rig.reverb), ReverbAccess::rebuilds (*rig.reverb));
    EXPECT_EQ (ReverbAccess::shaper (*rig.reverb).getSmoothedDecay(), ReverbAccess::shaper (*fresh.reverb).getSmoothedDecay());

    for (int c = 0; c < 2; ++c)
    {
        const auto expected = ReverbAccess::playingIr (*fresh.reverb, c);
        const auto actual = ReverbAccess::playingIr (*rig.reverb, c);
        ASSERT_EQ (actual.size(), expected.size());
        float peak = 0.0f, worst = 0.0f;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            peak = std::max (peak, std::abs (expected[i]));
            worst = std::max (worst, std::abs (actual[i] - expected[i]));
        }
        EXPECT_LE (worst, 1e-5f * peak) << "channel " << c;
    }
}

TEST (ReverbChanges, afterAnIrChangeTheNewIrIsInForce)
{
    // One reverb changes from IR 0 to IR 3 on silence; another is prepared with IR 3. Fed the
    // same impulse afterwards, both must answer alike.
    constexpr int n = 512;
    ReverbRig changed (true, 48000.0, n, 2, withIr (0));
    ReverbRig fresh (true, 48000.0, n, 2, withIr (3));
    changed.fill (0.0f);
    changed.run (n, withIr (3));
    EXPECT_TRUE (ReverbAccess::changeUnderWay (*changed.reverb));
    ASSERT_TRUE (changed.finishChange (n, withIr (3)));
    EXPECT_EQ (ReverbAccess::playingIr (*changed.reverb), 3);

    std::vector<std::vector<float>> impulse (2, std::vector<float> (48000, 0.0f));
    impulse[0][100] = 1.0f;
    impulse[1][300] = -0.5f;
    const auto a = renderPattern (*changed.reverb, impulse, { n }, withIr (3));
    const auto b = renderPattern (*fresh.reverb, impulse, { n }, withIr (3));
    const float tolerance = 1e-5f * peakOf (b);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[0].size(); ++i)
            ASSERT_NEAR (a[(size_t) c][i], b[(size_t) c][i], tolerance) << "channel " << c << " sample " << i;
}

// One reverb changes from IR 0 to IR 3 in the middle of the noise; another plays IR 3 all along.
// From the end of the change (in force within 150 ms of the choice at 48 kHz offline: the lead and
// the 30 ms crossfade) both answer alike: the new IR was heard over the whole input history. In
// real time the build takes what it takes; from the end of its change the output is the offline
// render's. Wet only; internal blocks where every kind of head and stage takes part.
TEST (ReverbChanges, fromTheEndOfAChangeTheNewIrPlaysOverTheWholeInput)
{
    for (const int n : { 64, 300, 1024 })
    {
        SCOPED_TRACE (n);
        const size_t length = 48000 * 2;
        const size_t choiceAt = 48000;
        const auto input = noise (2, length, 7);
        const auto render = [&] (bool offline, int from, size_t& inForceAt)
        {
            ReverbRig rig (offline, 48000.0, n, 2, withIr (from, 1.0f, 0.0f, 1.0f));
            std::vector<std::vector<float>> out (2, std::vector<float> (length));
            inForceAt = 0;
            for (size_t position = 0; position < length; position += (size_t) n)
            {
                const int count = (int) std::min<size_t> ((size_t) n, length - position);
                const float* in[2] = { input[0].data() + position, input[1].data() + position };
                float* o[2] = { out[0].data() + position, out[1].data() + position };
                const int ir = position + (size_t) count > choiceAt ? 3 : from;
                rig.reverb->process (in, o, count, withIr (ir, 1.0f, 0.0f, 1.0f));
                if (inForceAt == 0 && ir != from && ! ReverbAccess::changeUnderWay (*rig.reverb))
                    inForceAt = position + (size_t) count;
                // In real time the updater builds the new IR between calls, as on a fast enough
                // machine.
                if (! offline && ReverbAccess::changeUnderWay (*rig.reverb))
                {
                    EXPECT_TRUE (eventually ([&] { return ReverbAccess::updaterIdle (*rig.reverb); }));
                }
            }
            EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), 3);
            return out;
        };

        size_t offlineInForce = 0, realtimeInForce = 0, unused = 0;
        const auto fresh = render (true, 3, unused);
        const auto offline = render (true, 0, offlineInForce);
        const auto realtime = render (false, 0, realtimeInForce);
        expectChangeInForce (fresh, offline, realtime, choiceAt, offlineInForce, realtimeInForce);
    }
}

TEST (ReverbChanges, anIrChangeFadesWithNoStepLargerThanTheSignalsOwn)
{
    // Wet only, a steady 220 Hz tone: each IR alone gives a smooth tone, so a click at the
    // hand-over would be a step many times larger than the tone's own.
    constexpr int n = 256;
    constexpr size_t length = 48000 * 3;
    std::vector<std::vector<float>> tone (2, std::vector<float> (length));
    for (size_t i = 0; i < length; ++i)
        tone[0][i] = tone[1][i] = 0.5f * std::sin (2.0f * 3.14159265f * 220.0f * (float) i / 48000.0f);

    const auto render = [&] (int from, int to)
    {
        ReverbRig rig (true, 48000.0, n, 2, withIr (from, 1.0f, 0.0f, 1.0f));
        auto first =
            std::vector<std::vector<float>> { { tone[0].begin(), tone[0].begin() + 48000 }, { tone[1].begin(), tone[1].begin() + 48000 } };
        auto second =
            std::vector<std::vector<float>> { { tone[0].begin() + 48000, tone[0].end() }, { tone[1].begin() + 48000, tone[1].end() } };
        auto out = renderPattern (*rig.reverb, first, { n }, withIr (from, 1.0f, 0.0f, 1.0f));
        const auto rest = renderPattern (*rig.reverb, second, { n }, withIr (to, 1.0f, 0.0f, 1.0f));
        EXPECT_FALSE (ReverbAccess::changeUnderWay (*rig.reverb));
        EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), to);
        for (int c = 0; c < 2; ++c)
            out[(size_t) c].insert (out[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());
        return out;
    };

    const auto steadyOld = render (0, 0);
    const auto steadyNew = render (3, 3);
    const auto changing = render (0, 3);
    for (int c = 0; c < 2; ++c)
    {
        for (float s : changing[(size_t) c])
            ASSERT_TRUE (std::isfinite (s));
        // From 0.5 s on, when the tone's reverb is steady in both.
        const size_t from = 24000;
        const float own = std::max (largestStep (steadyOld[(size_t) c], from, length), largestStep (steadyNew[(size_t) c], from, length));
        EXPECT_LE (largestStep (changing[(size_t) c], from, length), 1.5f * own) << "channel " << c;
    }
}

TEST (ReverbChanges, offlineRendersOfTheSameAutomationAreBitIdentical)
{
    const auto input = noise (2, 48000 * 3, 3);
    const auto render = [&]
    {
        ReverbRig rig (true, 44100.0, 512, 2, withIr (1));
        std::vector<std::vector<float>> out (2, std::vector<float> (input[0].size()));
        const int pattern[] = { 512, 300, 212, 1, 511, 512, 97 };
        size_t position = 0;
        for (size_t k = 0; position < input[0].size(); ++k)
        {
            const auto n = std::min<size_t> ((size_t) pattern[k % 7], input[0].size() - position);
            const float t = (float) position / (float) input[0].size();
            const int ir = t < 0.2f ? 1 : (t < 0.25f ? (int) k % 6 : 4);
            const float* in[2] = { input[0].data() + position, input[1].data() + position };
            float* o[2] = { out[0].data() + position, out[1].data() + position };
            rig.reverb->process (in, o, (int) n, withIr (ir, 1.0f - t, std::sin (7.0f * t), std::cos (3.0f * t)));
            position += n;
        }
        return out;
    };
    const auto first = render();
    const auto second = render();
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < first[0].size(); ++i)
            ASSERT_EQ (first[(size_t) c][i], second[(size_t) c][i]) << "channel " << c << " sample " << i;
}

TEST (ReverbChanges, choicesMadeEveryBlockEndOnTheLastWithoutBuildingEachOne)
{
    // Offline, the first choice is built at once and plays out its change; every choice made
    // meanwhile is superseded, and only the last one is built next.
    constexpr int n = 128;
    ReverbRig rig (true, 48000.0, n, 2, withIr (0));
    rig.fill (0.0f);
    for (int block = 0; block < 12; ++block)
        rig.run (n, withIr (1 + block % 5));
    EXPECT_EQ (ReverbAccess::irBuilds (*rig.reverb), 1u) << "a change still under way";
    const int last = 1 + 11 % 5;
    ASSERT_TRUE (rig.finishChange (n, withIr (last)));
    EXPECT_EQ (ReverbAccess::playingIr (*rig.reverb), last);
    EXPECT_EQ (ReverbAccess::irBuilds (*rig.reverb), 2u);
}

// Color moved alone on a playing reverb (IR and decay stay): once the shape has settled, the
// reverb sounds as one prepared at the new colour.
TEST (ReverbChanges, aColorMoveAloneComesIntoForce)
{
    constexpr int n = 1024;
    constexpr float newColor = 0.6f;
    ReverbRig rig (true, 48000.0, n, 2, withIr (0, 0.8f, 0.0f, 1.0f));
    ReverbRig fresh (true, 48000.0, n, 2, withIr (0, 0.8f, newColor, 1.0f));
    rig.fill (0.0f);
    uint64_t last = ReverbAccess::rebuilds (*rig.reverb);
    for (int quiet = 0, block = 0; quiet < 10 && block < 400; ++block)
    {
        rig.run (n, withIr (0, 0.8f, newColor, 1.0f));
        const uint64_t now = ReverbAccess::rebuilds (*rig.reverb);
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }

    std::vector<std::vector<float>> impulse (2, std::vector<float> (48000 * 3, 0.0f));
    impulse[0][100] = 1.0f;
    impulse[1][300] = -0.5f;
    const auto a = renderPattern (*rig.reverb, impulse, { n }, withIr (0, 0.8f, newColor, 1.0f));
    const auto b = renderPattern (*fresh.reverb, impulse, { n }, withIr (0, 0.8f, newColor, 1.0f));
    const float tolerance = 1e-5f * peakOf (b);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < a[0].size(); ++i)
            ASSERT_NEAR (a[(size_t) c][i], b[(size_t) c][i], tolerance) << "channel " << c << " sample " << i;
}
