/*
 * Convolves the IR head sample by sample. Each input sample's products with a set's taps are added
 * into that set's ring of `length` samples per output; the slot at the write position is then
 * played into the output and cleared. Each set has its own rings and tap count, and setMask
 * selects which sets form products, so both sets of a change can run side by side. A ring of past
 * input lets beginSet rebuild what a newly started set would already have left.
 */
#include "engine/ConvolutionEngineDirectStage.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace
{
    // A count of 0 leaves destination untouched, which the wrap split below relies on.
    void addScaled (float* __restrict destination, const float* __restrict source, float gain, std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            destination[k] += gain * source[k];
    }
}  // namespace

void ConvolutionEngineDirectStage::prepare (uint8_t channels)
{
    numChannels = channels;
    // With tap counts at 0, no set forms products until its length is set.
    taps[0] = taps[1] = 0;
    reset();
}

void ConvolutionEngineDirectStage::setIr (const float* const* set0, const float* const* set1, uint32_t irLength,
                                          const uint32_t setChannels[2])
{
    setIrSet (0, set0, setChannels[0]);
    setIrSet (1, set1, setChannels[1]);
    setIrLength (0, irLength);
    setIrLength (1, irLength);
}

void ConvolutionEngineDirectStage::setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept
{
    // A matrix needs a two-channel engine and exactly matrixIrChannels channels; any other count
    // is read as diagonal with numChannels pointers. The unused slots are nulled so that the null
    // checks later see them.
    set &= 1u;
    matrix[set] = numChannels == 2 && setChannels == matrixIrChannels;
    const uint32_t used = matrix[set] ? matrixIrChannels : numChannels;
    for (uint32_t c = 0; c < matrixIrChannels; ++c)
        irChannels[set][c] = channelPointers != nullptr && c < used ? channelPointers[c] : nullptr;
}

void ConvolutionEngineDirectStage::reset (uint8_t set)
{
    // Clears the rings of both sets and the input history, so a later beginSet recomputes from
    // zeros; afterwards only `set` forms products.
    for (auto& rings : accumulator)
        for (auto& ring : rings)
            std::fill (std::begin (ring), std::end (ring), 0.0f);
    for (auto& channel : history)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    writePos = 0;
    setMask = static_cast<uint8_t> (1u << (set & 1u));
}

void ConvolutionEngineDirectStage::process (const float* const* input, float* const* const outputs[2], uint32_t numSamples)
{
    const uint32_t ringLength = length;
    const uint32_t start = writePos;

    // Stages only add to the outputs, so the caller must have set them first; matrix sets cover
    // the whole chunk here, diagonal sets run per channel below.
    for (uint32_t set = 0; set < 2; ++set)
        if ((setMask & (1u << set)) != 0 && matrix[set])
            processMatrix (set, input, outputs[set], numSamples);

    for (uint32_t c = 0; c < numChannels; ++c)
    {
        const float* x = input[c];
        float* __restrict past = history[c];
        for (uint32_t set = 0; set < 2; ++set)
        {
            if ((setMask & (1u << set)) == 0 || matrix[set])
                continue;
            const float* __restrict ir = irChannels[set][c];
            // A null set adds nothing; the ring plays out what is in it.
            const uint32_t tapCount = ir != nullptr ? taps[set] : 0;
            float* __restrict ring = accumulator[set][c];
            float* y = outputs[set] != nullptr ? outputs[set][c] : nullptr;
            uint32_t pos = start;

            for (uint32_t i = 0; i < numSamples; ++i)
            {
                const float sample = x[i];
                // Example: ringLength 128, pos 126, tapCount 5 gives untilWrap 2, so taps 0 and 1
                // land on ring[126..127] and taps 2 to 4 on ring[0..2]. This relies on tapCount
                // not exceeding ringLength.
                const std::size_t untilWrap = std::min<std::size_t> (tapCount, ringLength - pos);

                // Taps k land on ring[pos + k]; past the end of the ring they wrap to its start.
                // (Pointer-based loops with size_t counts, so that the compiler vectorises them.)
                addScaled (ring + pos, ir, sample, untilWrap);
                addScaled (ring, ir + untilWrap, sample, tapCount - untilWrap);

                // ring[pos] now holds every tap that reaches this sample; clearing it frees the
                // slot for products landing one ring length later.
                if (y != nullptr)
                    y[i] += ring[pos];
                ring[pos] = 0.0f;
                pos = pos + 1 == ringLength ? 0 : pos + 1;
            }
        }

        // History is written after every set has read the input, at the positions the rings use,
        // so the slot writePos - age holds the input age samples back.
        uint32_t pos = start;
        for (uint32_t i = 0; i < numSamples; ++i)
        {
            past[pos] = x[i];
            pos = pos + 1 == ringLength ? 0 : pos + 1;
        }
    }

    // Modulo, because numSamples may exceed the ring length.
    writePos = (start + numSamples) % ringLength;
}

// process for a matrix set: each input sample spreads over both outputs' rings before they play.
void ConvolutionEngineDirectStage::processMatrix (uint32_t set, const float* const* input, float* const* output,
                                                  uint32_t numSamples) noexcept
{
    const uint32_t ringLength = length;
    // A null set adds nothing; the rings play out what is in them.
    const uint32_t tapCount = irChannels[set][0] != nullptr ? taps[set] : 0;
    uint32_t pos = writePos;

    for (uint32_t i = 0; i < numSamples; ++i)
    {
        const std::size_t untilWrap = std::min<std::size_t> (tapCount, ringLength - pos);
        for (uint32_t from = 0; from < 2; ++from)
        {
            const float sample = input[from][i];
            for (uint32_t to = 0; to < 2; ++to)
            {
                const float* __restrict ir = irChannels[set][2 * from + to];
                float* __restrict ring = accumulator[set][to];
                addScaled (ring + pos, ir, sample, untilWrap);
                addScaled (ring, ir + untilWrap, sample, tapCount - untilWrap);
            }
        }
        // The output is played only after both inputs have added, so each sample includes both the
        // straight and the cross paths.
        for (uint32_t to = 0; to < 2; ++to)
        {
            float* ring = accumulator[set][to];
            if (output != nullptr)
                output[to][i] += ring[pos];
            ring[pos] = 0.0f;
        }
        pos = pos + 1 == ringLength ? 0 : pos + 1;
    }
}

void ConvolutionEngineDirectStage::beginSet (uint8_t set) noexcept
{
    set &= 1u;
    // The other set stays in the mask and keeps playing.
    setMask = static_cast<uint8_t> (setMask | (1u << set));
    const uint32_t ringLength = length;

    for (uint32_t c = 0; c < numChannels; ++c)
    {
        float* ring = accumulator[set][c];
        // The ring is rebuilt from scratch; a null set keeps it empty.
        std::fill (ring, ring + ringLength, 0.0f);
        if (irChannels[set][0] == nullptr)
            continue;

        // Every input with a path to output c (a diagonal set: input c only).
        for (uint32_t from = 0; from < numChannels; ++from)
        {
            const float* ir = matrix[set] ? irChannels[set][2 * from + c] : (from == c ? irChannels[set][c] : nullptr);
            if (ir == nullptr)
                continue;

            // The sample `age` samples back left tap age + d on the output d samples ahead.
            const uint32_t tapCount = taps[set];
            // Example with tapCount 3: age 1 adds ir[1] at d 0 and ir[2] at d 1, and age 2 adds
            // ir[2] at d 0. Age 0 is the next input, which process adds itself. Zero samples add
            // nothing, so they are skipped.
            for (uint32_t age = 1; age < tapCount; ++age)
            {
                const float sample = history[from][(writePos + ringLength - age) % ringLength];
                if (sample == 0.0f)
                    continue;
                for (uint32_t d = 0; age + d < tapCount; ++d)
                    ring[(writePos + d) % ringLength] += sample * ir[age + d];
            }
        }
    }
}
