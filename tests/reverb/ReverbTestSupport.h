#pragma once

#include "engine/EngineTestAccess.h"
#include "reverb/ConvolutionReverb.h"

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
    static bool changeUnderWay (const Reverb& r) { return r.change != Reverb::Change::none; }
    static uint32_t updaterWakeUps (const Reverb& r) { return r.workRequested.load(); }
    static int playingIr (const Reverb& r) { return r.activeIr; }
    // Samples of the latest crossfade so far (0 before the first), and the fade's gains.
    static uint32_t fadePosition (const Reverb& r) { return r.fadePosition; }
    static uint32_t fadeLength (const Reverb& r) { return r.fadeLength; }
    static float fadeOutGain (const Reverb& r, uint32_t k) { return r.fadeOutGains[k]; }
    static float fadeInGain (const Reverb& r, uint32_t k) { return r.fadeInGains[k]; }
    // The incoming engine's output in the last block, before the fade's gain.
    static float incomingWet (const Reverb& r, int channel, int i) { return r.wetIncoming[(size_t) channel][(size_t) i]; }
    static float dryGain (const Reverb& r) { return r.dryGain; }
    static float wetGain (const Reverb& r) { return r.wetGain; }
    static float gainSmoothing (const Reverb& r) { return r.gainSmoothing; }
    static const float* dryBlock (const Reverb& r, int channel) { return r.dryBlock[(size_t) channel].data(); }
    static const IrShaper& shaper (const Reverb& r) { return r.shaper; }

    // The playing slot's IR: its length, the normalised source and the set the engine reads (in
    // the engine's layout: time-domain head, then partition spectra).
    static uint32_t irLength (const Reverb& r) { return r.slots[(size_t) r.activeSlot].irLength; }
    static float source (const Reverb& r, int channel, uint32_t i)
    {
        const auto& slot = r.slots[(size_t) r.activeSlot];
        return slot.source[(size_t) channel][i] * slot.sourceGain;
    }
    static const float* playingSet (const Reverb& r, int channel)
    {
        const auto& slot = r.slots[(size_t) r.activeSlot];
        return r.setBuffers[(size_t) slot.setBuffer[slot.engine.getSelectedIrSet()]][(size_t) channel].data();
    }
    static uint32_t bufferLength (const Reverb& r) { return r.bufferLength; }
    // The playing set turned back into the time domain, up to the end of its last partition.
    static std::vector<float> playingIr (const Reverb& r, int channel)
    {
        const auto& slot = r.slots[(size_t) r.activeSlot];
        return ConvolutionEngineTestAccess::timeDomainIr (slot.engine, playingSet (r, channel), slot.irLength);
    }

    // Nothing left to do for the settings the reverb was last called with: no IR change under way,
    // no rebuilt set waiting to be switched in or published unseen, and the updater has done
    // all the work asked of it (it asks for none when a rebuild would change nothing).
    static bool settled (const Reverb& r)
    {
        return r.change == Reverb::Change::none && ! r.rebuildWaiting && r.rebuildTicket.load() == r.rebuildSeen
               && r.workDone.load() == r.workRequested.load();
    }
    // The updater has done all the work asked of it so far.
    static bool updaterIdle (const Reverb& r) { return r.workDone.load() == r.workRequested.load(); }
    // A rebuilt set has been asked of the playing engine and is not selected yet.
    static bool rebuildSwitchPending (const Reverb& r) { return r.rebuildWaiting; }
    // The incoming slot points at a set buffer that the playing slot plays or is switching to.
    static bool incomingSharesAPlayingBuffer (const Reverb& r)
    {
        const auto& playing = r.slots[(size_t) r.activeSlot];
        const auto& incoming = r.slots[(size_t) (1 - r.activeSlot)];
        int used[2] = { playing.setBuffer[playing.engine.getSelectedIrSet()], Reverb::noBuffer };
        if (r.rebuildWaiting)
            used[1] = playing.setBuffer[r.rebuildWaitingSet];
        for (int buffer : incoming.setBuffer)
            if (buffer != Reverb::noBuffer && (buffer == used[0] || buffer == used[1]))
                return true;
        return false;
    }

    // While the incoming slot is fed: how far the playing engine's block clock runs ahead of the
    // incoming one's, modulo the longest stage block; -1 while it is not fed.
    static int64_t incomingClockLag (const Reverb& r)
    {
        if (r.change == Reverb::Change::none || r.change == Reverb::Change::awaitingFeed)
            return -1;
        const auto ahead =
            r.slots[(size_t) r.activeSlot].engine.getClockPosition() - r.slots[(size_t) (1 - r.activeSlot)].engine.getClockPosition();
        return (int64_t) (ahead % ConvolutionEngine::tailPartitionSize);
    }

    static const ConvolutionEngine& playingEngine (const Reverb& r) { return r.slots[(size_t) r.activeSlot].engine; }
    // Every thread the reverb runs: both slots' workers and the updater.
    static std::vector<const DspThread*> threads (const Reverb& r)
    {
        std::vector<const DspThread*> all { &r.updater };
        for (const auto& slot : r.slots)
            for (const auto* worker : ConvolutionEngineTestAccess::workers (slot.engine))
                all.push_back (worker);
        return all;
    }

    // Called by the updater in the middle of every rebuild of the playing slot.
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
