#pragma once

#include "EngineTestAccess.h"

#include "ReferenceConvolution.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Time-domain IR sets (channel buffers of at least `length` samples) turned into a prepared
// engine's layout by ConvolutionEngine::prepareIrSet; null when the engine declines.
struct LaidOutSets
{
    std::vector<float> buffers[2][2];  // [set][channel]
    const float* set0[2] {};
    const float* set1[2] {};
};

inline std::unique_ptr<LaidOutSets> layOut (const ConvolutionEngine& engine, const std::vector<float> (&timeDomain)[2][2], uint32_t length)
{
    auto sets = std::make_unique<LaidOutSets>();
    for (int set = 0; set < 2; ++set)
    {
        float* channels[2] {};
        for (int c = 0; c < 2; ++c)
        {
            auto& buffer = sets->buffers[set][c];
            buffer.assign (engine.getIrSetBufferLength (length), 0.0f);
            if (buffer.size() < length)
                return nullptr;
            std::copy (timeDomain[set][c].begin(), timeDomain[set][c].begin() + length, buffer.begin());
            channels[c] = buffer.data();
        }
        if (! engine.prepareIrSet (channels, length))
            return nullptr;
        (set == 0 ? sets->set0 : sets->set1)[0] = channels[0];
        (set == 0 ? sets->set0 : sets->set1)[1] = channels[1];
    }
    return sets;
}

// Two stereo IR sets: each time-domain channel buffer holds the IR followed by zeros up to the
// capacity; laidOutFor gives them in an engine's layout.
struct IrSets
{
    IrSets (uint32_t irLength, unsigned seed, bool secondSetDiffers = true, uint32_t irCapacity = 0)
        : length (irLength), capacity (std::max (irLength, irCapacity))
    {
        for (int set = 0; set < 2; ++set)
            for (int c = 0; c < 2; ++c)
                channels[set][c] = reference::decayingNoiseIr (length, capacity,
                                                               seed + 17u * static_cast<unsigned> (c)
                                                                   + (secondSetDiffers ? 1000u * static_cast<unsigned> (set) : 0u));
        for (int c = 0; c < 2; ++c)
        {
            set0[c] = channels[0][c].data();
            set1[c] = channels[1][c].data();
        }
    }

    // Prepares the engine for this IR's capacity and hands it the IR; false if either declines.
    bool load (ConvolutionEngine& engine, uint32_t internalBlock, uint8_t numChannels) const
    {
        if (! engine.prepare (internalBlock, numChannels, capacity))
            return false;
        const auto* sets = laidOutFor (engine);
        return sets != nullptr && engine.setIr (sets->set0, sets->set1, length);
    }

    // Both sets in the layout of a prepared engine (which depends on its internal block and its
    // channel count only), made once per layout and kept while this object lives.
    const LaidOutSets* laidOutFor (const ConvolutionEngine& engine) const
    {
        auto& sets =
            laidOut[{ ConvolutionEngineTestAccess::internalBlockSize (engine), ConvolutionEngineTestAccess::numChannels (engine) }];
        if (sets == nullptr)
            sets = layOut (engine, channels, length);
        return sets.get();
    }

    uint32_t length, capacity;
    std::vector<float> channels[2][2];  // [set][channel], time domain
    const float* set0[2] {};
    const float* set1[2] {};
    mutable std::map<std::pair<uint32_t, uint8_t>, std::unique_ptr<LaidOutSets>> laidOut;
};

// Host call lengths, repeated cyclically.
struct BlockPattern
{
    std::string name;
    std::vector<uint32_t> lengths;
};

// Feeds input (one vector per channel, zero-padded) through the engine in calls whose lengths
// follow `lengths` cyclically (empty: the engine's internal block) and returns `length` output
// samples per channel. beforeCall, if given, runs before each call with the index of its first
// sample and its length.
inline std::vector<std::vector<float>> render (ConvolutionEngine& engine, const std::vector<std::vector<float>>& input, std::size_t length,
                                               const std::vector<uint32_t>& lengths = {},
                                               const std::function<void (std::size_t, uint32_t)>& beforeCall = {})
{
    const std::size_t channels = input.size();
    const std::vector<uint32_t> calls =
        lengths.empty() ? std::vector<uint32_t> { ConvolutionEngineTestAccess::internalBlockSize (engine) } : lengths;
    const uint32_t longest = *std::max_element (calls.begin(), calls.end());

    std::vector<std::vector<float>> output (channels, std::vector<float> (length));
    std::vector<std::vector<float>> inBlock (channels, std::vector<float> (std::max (longest, 1u)));
    std::vector<std::vector<float>> outBlock (channels, std::vector<float> (std::max (longest, 1u)));
    std::vector<const float*> in (channels);
    std::vector<float*> out (channels);

    std::size_t first = 0;
    for (std::size_t call = 0; first < length; ++call)
    {
        const auto count = static_cast<uint32_t> (std::min<std::size_t> (calls[call % calls.size()], length - first));
        for (std::size_t c = 0; c < channels; ++c)
        {
            for (std::size_t i = 0; i < count; ++i)
                inBlock[c][i] = first + i < input[c].size() ? input[c][first + i] : 0.0f;
            in[c] = inBlock[c].data();
            out[c] = outBlock[c].data();
        }

        if (beforeCall)
            beforeCall (first, count);

        engine.process (in.data(), out.data(), count);

        for (std::size_t c = 0; c < channels; ++c)
            std::copy (outBlock[c].begin(), outBlock[c].begin() + count, output[c].begin() + static_cast<std::ptrdiff_t> (first));
        first += count;
    }
    return output;
}

// max |a - b| over max |b|, both float renders.
inline double relativeDifference (const std::vector<float>& actual, const std::vector<float>& expected)
{
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max (peak, static_cast<double> (std::abs (expected[i])));
        worst = std::max (worst, static_cast<double> (std::abs (actual[i] - expected[i])));
    }
    return peak > 0.0 ? worst / peak : worst;
}

// The output of an engine prepared like `like` (internal block, channels) that plays IR set `set`
// of irs alone (the other set: the same), rendered offline.
inline std::vector<std::vector<float>> renderSet (const IrSets& irs, int set, uint32_t internalBlock,
                                                  const std::vector<std::vector<float>>& input, std::size_t length,
                                                  const std::vector<uint32_t>& calls = {})
{
    auto engine = std::make_unique<ConvolutionEngine>();
    if (! engine->prepare (internalBlock, static_cast<uint8_t> (input.size()), irs.capacity))
        return {};
    const auto* sets = irs.laidOutFor (*engine);
    const float* const* chosen = set < 0 ? nullptr : (set == 0 ? sets->set0 : sets->set1);
    engine->setIr (chosen, chosen, irs.length);
    engine->setNonRealtime (true);
    return render (*engine, input, length, calls);
}

// What an engine plays through a change from `from` to `to` whose crossfade starts at fadeStart:
// `from` before, the equal-power mix (cos, sin) over fadeLength samples, `to` after.
inline std::vector<std::vector<float>> crossfaded (const std::vector<std::vector<float>>& from, const std::vector<std::vector<float>>& to,
                                                   std::size_t fadeStart, uint32_t fadeLength)
{
    auto mixed = from;
    for (std::size_t c = 0; c < mixed.size(); ++c)
        for (std::size_t t = fadeStart; t < mixed[c].size(); ++t)
        {
            const double k = static_cast<double> (t - fadeStart);
            const double angle = 1.57079632679489661923 * k / fadeLength;
            const bool inFade = t - fadeStart < fadeLength;
            mixed[c][t] =
                static_cast<float> ((inFade ? std::cos (angle) : 0.0) * from[c][t] + (inFade ? std::sin (angle) : 1.0) * to[c][t]);
        }
    return mixed;
}
