#pragma once

#include "engine/EngineTestAccess.h"
#include "reverb/ConvolutionReverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

// Reads the reverb's internals for tests; call it only while the reverb is not processing (or
// for the atomic counters, from anywhere).
struct ConvolutionReverbTestAccess
{
    using Reverb = ConvolutionReverb;

    static uint64_t rebuilds (const Reverb& r) { return r.rebuilds.load(); }
    static uint64_t setSwitches (const Reverb& r) { return r.setSwitches.load(); }
    static uint64_t irBuilds (const Reverb& r) { return r.irBuilds.load(); }
    // An IR choice is wanted that does not play yet, or the engine is changing sets.
    static bool changeUnderWay (const Reverb& r) { return r.changeAsked || r.handOver.lastPosted().choice != r.activeIr; }
    static uint32_t updaterWakeUps (const Reverb& r) { return r.handOver.runRequested(); }
    static int playingIr (const Reverb& r) { return r.activeIr; }
    static float dryGain (const Reverb& r) { return r.gains.dryGain; }
    static float wetGain (const Reverb& r) { return r.gains.wetGain; }
    static float gainSmoothing (const Reverb& r) { return r.gains.smoothing; }
    // Silence skipping: the samples processed without the gains, pre-delay and mix, and the
    // switch (with the engine's) for a render that never skips.
    static uint64_t quietSamples (const Reverb& r) { return r.quietSamples; }
    static void disableSilenceSkipping (Reverb& r)
    {
        r.silenceSkipping = false;
        ConvolutionEngineTestAccess::disableSilenceSkipping (r.engine);
    }
    static const float* dryBlock (const Reverb& r, int channel) { return r.dryBlock[(size_t) channel].data(); }
    static const IrShaper& shaper (const Reverb& r) { return r.shaper; }
    static uint32_t choiceFade (const Reverb& r) { return r.choiceFade; }

    // The playing IR: its length, the normalised source and the set the engine reads (in the
    // engine's layout: time-domain head, then partition spectra).
    static const Reverb::Slot& playingSlot (const Reverb& r)
    {
        // The updater's slot of the last set built plays once the change to it is over.
        return r.slots[(size_t) (r.changeAsked && r.asked.isNewChoice ? 1 - r.playingSlot : r.playingSlot)];
    }
    static uint32_t irLength (const Reverb& r) { return playingSlot (r).irLength; }
    static float source (const Reverb& r, int channel, uint32_t i)
    {
        const auto& slot = playingSlot (r);
        return slot.source[(size_t) channel][i] * slot.sourceGain;
    }
    static const float* playingSet (const Reverb& r, int channel)
    {
        return r.setBuffers[(size_t) r.engine.getSelectedIrSet()][(size_t) channel].data();
    }
    // The playing set turned back into the time domain, up to the end of its last partition.
    static std::vector<float> playingIr (const Reverb& r, int channel)
    {
        return ConvolutionEngineTestAccess::timeDomainIr (r.engine, playingSet (r, channel), irLength (r));
    }

    // Nothing left to do for the settings the reverb was last called with: no IR change under way,
    // no built set waiting, and the updater has done all the work asked of it (it asks for none
    // when a rebuild would change nothing).
    static bool settled (const Reverb& r) { return ! changeUnderWay (r) && r.handOver.isIdle() && r.handOver.isWorkDone(); }
    // The updater has done all the work asked of it so far.
    static bool updaterIdle (const Reverb& r) { return r.handOver.isWorkDone(); }

    static const ConvolutionEngine& playingEngine (const Reverb& r) { return r.engine; }
    // Every thread the reverb runs: the engine's workers and the updater.
    static std::vector<const DspThread*> threads (const Reverb& r)
    {
        std::vector<const DspThread*> all { &r.updater };
        for (const auto* worker : ConvolutionEngineTestAccess::workers (r.engine))
            all.push_back (worker);
        return all;
    }

    // Called by the updater in the middle of every rebuild of the playing IR.
    static void setRebuildHook (Reverb& r, void (*hook) (void*), void* context)
    {
        r.rebuildHookContext = context;
        r.rebuildHook = hook;
    }
};

using ReverbAccess = ConvolutionReverbTestAccess;

// A reverb with its own input and output blocks, driven one block at a time.
struct ReverbRig
{
    using Settings = ConvolutionReverb::Settings;

    std::unique_ptr<ConvolutionReverb> reverb = std::make_unique<ConvolutionReverb>();
    std::vector<float> in[2], out[2];
    int channels = 2;

    explicit ReverbRig (bool offline = true, double rate = 48000.0, int maxBlock = 8192, int numChannels = 2, Settings settings = {})
        : channels (numChannels)
    {
        reverb->setNonRealtime (offline);
        reverb->prepare (rate, maxBlock, numChannels, settings);
        for (auto* buffers : { in, out })
            for (int c = 0; c < 2; ++c)
                buffers[c].assign (8192, 0.0f);
    }

    void run (int n, Settings settings = {}, int offset = 0)
    {
        const float* input[2] = { in[0].data() + offset, in[1].data() + offset };
        float* output[2] = { out[0].data() + offset, out[1].data() + offset };
        reverb->process (input, output, n, settings);
    }

    void fill (float value)
    {
        for (auto& channel : in)
            std::fill (channel.begin(), channel.end(), value);
    }

    // Runs n-sample blocks of silence, at least one, until no IR change is under way (at most
    // maxBlocks).
    bool finishChange (int n, Settings settings, int maxBlocks = 4000)
    {
        fill (0.0f);
        int block = 0;
        do
            run (n, settings);
        while (++block < maxBlocks && ReverbAccess::changeUnderWay (*reverb));
        return ! ReverbAccess::changeUnderWay (*reverb);
    }
};

// A stream processed in blocks of the given lengths (cycled), channels as prepared.
inline std::vector<std::vector<float>> renderPattern (ConvolutionReverb& reverb, const std::vector<std::vector<float>>& input,
                                                      const std::vector<int>& pattern, ConvolutionReverb::Settings settings = {})
{
    const size_t length = input[0].size();
    std::vector<std::vector<float>> output (input.size(), std::vector<float> (length));
    size_t position = 0;
    for (size_t k = 0; position < length; ++k)
    {
        const auto n = std::min<size_t> ((size_t) pattern[k % pattern.size()], length - position);
        const float* in[2] = { input[0].data() + position, input[input.size() > 1 ? 1 : 0].data() + position };
        float* out[2] = { output[0].data() + position, output[output.size() > 1 ? 1 : 0].data() + position };
        reverb.process (in, out, (int) n, settings);
        position += n;
    }
    return output;
}

inline float peakOf (const std::vector<std::vector<float>>& channels)
{
    float peak = 0.0f;
    for (const auto& channel : channels)
        for (float s : channel)
            peak = std::max (peak, std::abs (s));
    return peak;
}

// The renders of a change at sample choiceAt of stereo noise at 48 kHz: the new choice played all
// along (fresh), the change offline and in real time, each with the sample from which it is over
// (inForce). Offline it is over within 150 ms of the choice and then answers as fresh; in real
// time the output is the offline render's from the end of its own change on.
inline void expectChangeInForce (const std::vector<std::vector<float>>& fresh, const std::vector<std::vector<float>>& offline,
                                 const std::vector<std::vector<float>>& realtime, size_t choiceAt, size_t offlineInForce,
                                 size_t realtimeInForce)
{
    constexpr size_t inForceWithin = 7200;  // 150 ms
    constexpr size_t lastStretch = 4800;    // real time must leave this much to compare
    const size_t length = fresh[0].size();
    ASSERT_GT (offlineInForce, choiceAt);
    EXPECT_LE (offlineInForce, choiceAt + inForceWithin) << "not in force within 150 ms";
    ASSERT_GT (realtimeInForce, choiceAt);
    ASSERT_LT (realtimeInForce, length - lastStretch);

    const float tolerance = 1e-5f * peakOf (fresh);
    for (int c = 0; c < 2; ++c)
        for (size_t i = offlineInForce; i < length; ++i)
            ASSERT_NEAR (offline[(size_t) c][i], fresh[(size_t) c][i], tolerance) << "offline, channel " << c << ", sample " << i;
    for (int c = 0; c < 2; ++c)
        for (size_t i = std::max (realtimeInForce, offlineInForce); i < length; ++i)
            ASSERT_EQ (realtime[(size_t) c][i], offline[(size_t) c][i]) << "real time, channel " << c << ", sample " << i;
}

// Two channels of uniform noise in -0.5 ... 0.5, the same for the same seed.
inline std::vector<std::vector<float>> stereoNoise (size_t length, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<std::vector<float>> signal (2, std::vector<float> (length));
    for (auto& channel : signal)
        for (float& s : channel)
            s = uniform (random);
    return signal;
}
