#include "engine/ConvolutionEngineDirectStage.h"

#include <algorithm>
#include <cstddef>

namespace
{
void addScaled (float* __restrict destination, const float* __restrict source, float gain, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        destination[k] += gain * source[k];
}
} // namespace

void ConvolutionEngineDirectStage::init (uint32_t hostBlockSize, uint8_t channels,
                                         const float* const irSet0[2], const float* const irSet1[2])
{
    blockSize = hostBlockSize;
    length = 2 * std::max (hostBlockSize, 64u);
    numChannels = channels;

    for (auto& ring : accumulator)
        std::fill (ring, ring + length, 0.0f);

    irChannels[0][0] = irSet0[0];
    irChannels[0][1] = irSet0[1];
    irChannels[1][0] = irSet1[0];
    irChannels[1][1] = irSet1[1];
    writePos = 0;
}

void ConvolutionEngineDirectStage::process (const float* const* input, float* const* output)
{
    const uint32_t set = selectedIrSet.load (std::memory_order_acquire) & 1u;
    const uint32_t taps = length;
    const uint32_t start = writePos;

    for (uint32_t c = 0; c < numChannels; ++c)
    {
        const float* __restrict ir = irChannels[set][c];
        float* __restrict ring = accumulator[c];
        const float* x = input[c];
        float* y = output[c];
        uint32_t pos = start;

        for (uint32_t i = 0; i < blockSize; ++i)
        {
            const float sample = x[i];
            const std::size_t untilWrap = taps - pos;

            // Taps k land on ring[pos + k]; past the end of the ring they wrap to its start.
            // (Pointer-based loops with size_t counts, so that the compiler vectorises them.)
            addScaled (ring + pos, ir, sample, untilWrap);
            addScaled (ring, ir + untilWrap, sample, pos);

            y[i] += ring[pos];
            ring[pos] = 0.0f;
            pos = pos + 1 == taps ? 0 : pos + 1;
        }
    }

    writePos = (start + blockSize) % taps;
}
