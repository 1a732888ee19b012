#include "engine/ConvolutionEngineDirectStage.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace
{
    void addScaled (float* __restrict destination, const float* __restrict source, float gain, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            destination[k] += gain * source[k];
    }
}  // namespace

void ConvolutionEngineDirectStage::prepare (uint32_t internalBlockSize, uint8_t channels)
{
    length = 2 * std::max (internalBlockSize, shortestLength / 2);
    numChannels = channels;
    taps = 0;
    reset();
}

void ConvolutionEngineDirectStage::setIr (const float* const set0[2], const float* const set1[2], uint32_t irLength)
{
    setIrSet (0, set0);
    setIrSet (1, set1);
    taps = std::min (length, irLength);
}

void ConvolutionEngineDirectStage::setIrSet (uint8_t set, const float* const channelPointers[2]) noexcept
{
    for (uint32_t c = 0; c < 2; ++c)
        irChannels[set & 1u][c] = channelPointers != nullptr && c < numChannels ? channelPointers[c] : nullptr;
}

void ConvolutionEngineDirectStage::reset()
{
    for (auto& ring : accumulator)
        std::fill (std::begin (ring), std::end (ring), 0.0f);
    writePos = 0;
    outputMuted = false;
}

void ConvolutionEngineDirectStage::process (const float* const* input, float* const* output, uint32_t numSamples)
{
    const uint32_t set = selectedIrSet.load (std::memory_order_acquire) & 1u;
    const uint32_t ringLength = length;
    const uint32_t start = writePos;
    // A null set (or a muted stage) adds nothing; the ring plays out what is in it.
    const uint32_t tapCount = irChannels[set][0] != nullptr && ! outputMuted ? taps : 0;

    for (uint32_t c = 0; c < numChannels; ++c)
    {
        const float* __restrict ir = irChannels[set][c];
        float* __restrict ring = accumulator[c];
        const float* x = input[c];
        float* y = output[c];
        uint32_t pos = start;

        for (uint32_t i = 0; i < numSamples; ++i)
        {
            const float sample = x[i];
            const std::size_t untilWrap = std::min<std::size_t> (tapCount, ringLength - pos);

            // Taps k land on ring[pos + k]; past the end of the ring they wrap to its start.
            // (Pointer-based loops with size_t counts, so that the compiler vectorises them.)
            addScaled (ring + pos, ir, sample, untilWrap);
            addScaled (ring, ir + untilWrap, sample, tapCount - untilWrap);

            y[i] += ring[pos];
            ring[pos] = 0.0f;
            pos = pos + 1 == ringLength ? 0 : pos + 1;
        }
    }

    writePos = (start + numSamples) % ringLength;
}
