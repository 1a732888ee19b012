#pragma once

#include "engine/ConvolutionEngine.h"

#include "ReferenceConvolution.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

// Two stereo IR sets laid out as the reverb lays them out: each channel buffer holds the IR
// followed by zeros up to the capacity (the length plus one tail partition).
struct IrSets
{
    IrSets (uint32_t irLength, unsigned seed, bool secondSetDiffers = true)
        : length (irLength), capacity (irLength + ConvolutionEngine::tailPartitionSize)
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

    void initEngine (ConvolutionEngine& engine, uint32_t blockSize, uint8_t numChannels) const
    {
        engine.init (48000.0, blockSize, numChannels, set0, set1, length, capacity);
    }

    uint32_t length, capacity;
    std::vector<float> channels[2][2];  // [set][channel]
    const float* set0[2] {};
    const float* set1[2] {};
};

// Feeds input (one vector per channel, zero-padded) through the engine in blocks of the engine's
// block size and returns `length` output samples per channel. beforeBlock, if given, runs before
// each process call with the index of the block's first sample. With a pace, each call waits for
// its slot of real time first.
inline std::vector<std::vector<float>> render (ConvolutionEngine& engine, const std::vector<std::vector<float>>& input,
                                               std::size_t length,
                                               const std::function<void (std::size_t)>& beforeBlock = {},
                                               double pacedSampleRate = 0.0)
{
    const std::size_t blockSize = engine.getBlockSize();
    const std::size_t channels = input.size();
    const std::size_t blocks = (length + blockSize - 1) / blockSize;

    std::vector<std::vector<float>> output (channels, std::vector<float> (blocks * blockSize));
    std::vector<std::vector<float>> inBlock (channels, std::vector<float> (blockSize));
    std::vector<std::vector<float>> outBlock (channels, std::vector<float> (blockSize));
    std::vector<const float*> in (channels);
    std::vector<float*> out (channels);

    const auto start = std::chrono::steady_clock::now();

    for (std::size_t b = 0; b < blocks; ++b)
    {
        const std::size_t first = b * blockSize;
        for (std::size_t c = 0; c < channels; ++c)
        {
            for (std::size_t i = 0; i < blockSize; ++i)
                inBlock[c][i] = first + i < input[c].size() ? input[c][first + i] : 0.0f;
            in[c] = inBlock[c].data();
            out[c] = outBlock[c].data();
        }

        if (pacedSampleRate > 0.0)
            std::this_thread::sleep_until (start + std::chrono::duration<double> (static_cast<double> (first) / pacedSampleRate));

        if (beforeBlock)
            beforeBlock (first);

        engine.process (in.data(), out.data());

        for (std::size_t c = 0; c < channels; ++c)
            std::copy (outBlock[c].begin(), outBlock[c].end(), output[c].begin() + static_cast<std::ptrdiff_t> (first));
    }

    for (auto& channel : output)
        channel.resize (length);
    return output;
}
