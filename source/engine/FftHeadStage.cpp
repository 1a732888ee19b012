#include "engine/FftHeadStage.h"

#include <cstring>

namespace
{
    // A partial chunk is summed in the time domain while it needs at most this many products per
    // sample of the stage block, about what the two transforms of the FFT route cost.
    constexpr uint64_t directPartialProductsPerBlockSample = 8;
    // The cached IR spectra carry the inverse transform's 1/(2N) already, so products need no more.
    constexpr float cachedSpectrumScaling = 1.0f;

    void addInto (float* __restrict destination, const float* __restrict source, uint32_t numSamples) noexcept
    {
        for (uint32_t i = 0; i < numSamples; ++i)
            destination[i] += source[i];
    }
}  // namespace

bool FftHeadStage::prepare (uint32_t, uint8_t numChannels, uint32_t, uint32_t)
{
    release();
    const std::size_t perSet = static_cast<std::size_t> (numChannels) * getBlockSize();
    if (! core.prepare (numChannels, headPartitions, headPartitions) || ! input.allocate (perSet) || ! partialBase.allocate (2 * perSet))
    {
        release();
        return false;
    }
    reset (0);
    return true;
}

void FftHeadStage::release()
{
    core.release();
    input.release();
    partialBase.release();
}

void FftHeadStage::reset (uint8_t set)
{
    core.clear();
    input.clear();
    partialBase.clear();
    writePos = 0;
    blockCount = 0;
    setMask = static_cast<uint8_t> (1u << (set & 1u));
    partialReady = 0;
}

std::size_t FftHeadStage::getAllocatedBytes() const noexcept
{
    return sizeof (*this) + core.getAllocatedBytes() + input.getBytes() + partialBase.getBytes();
}

float* FftHeadStage::inputBlock (uint32_t channel) const noexcept
{
    return input.get() + static_cast<std::size_t> (channel) * getBlockSize();
}

const float* FftHeadStage::partialBases (uint32_t set) const noexcept
{
    return partialBase.get() + static_cast<std::size_t> (set) * core.getChannels() * getBlockSize();
}

void FftHeadStage::process (const float* const* samples, float* const* const outputsBySet[2], uint32_t numSamples, bool, WakeBatch&)
{
    const uint32_t pos = writePos;
    for (uint32_t c = 0; c < core.getChannels(); ++c)
        std::memcpy (inputBlock (c) + pos, samples[c], numSamples * sizeof (float));

    if (pos + numSamples < getBlockSize())
    {
        for (uint32_t set = 0; set < 2; ++set)
            if (outputsBySet[set] != nullptr)
                convolvePartial (set, outputsBySet[set], pos, numSamples);
        writePos = pos + numSamples;
        return;
    }
    completeBlock (outputsBySet, pos, numSamples);
}

// The completed block: its spectra enter the ring, and each set in the mask plays the rest of the
// block from its products and overlap.
void FftHeadStage::completeBlock (float* const* const outputsBySet[2], uint32_t pos, uint32_t numSamples)
{
    const uint64_t block = blockCount;
    const float* const sum = core.getProducts();
    const uint32_t channels = core.getChannels();

    // Every input's spectrum first: a matrix set's outputs read both.
    for (uint32_t c = 0; c < channels; ++c)
        core.transformInput (inputBlock (c), getBlockSize(), block, c);
    for (uint32_t c = 0; c < channels; ++c)
    {
        for (uint32_t set = 0; set < 2; ++set)
        {
            if ((setMask & (1u << set)) == 0)
                continue;
            const float* tail = core.overlap (set, c);
            float* out = outputsBySet[set] != nullptr ? outputsBySet[set][c] : nullptr;
            const bool formed = core.sumProducts (set, c, block, core.getNumPartitions (static_cast<uint8_t> (set)));
            if (out != nullptr && formed)
                for (uint32_t i = 0; i < numSamples; ++i)
                    out[i] += sum[pos + i] + tail[pos + i];
            else if (out != nullptr)
                addInto (out, tail + pos, numSamples);
            core.moveOverlap (set, c, formed);
        }
    }

    writePos = 0;
    blockCount = block + 1;
    partialReady = 0;
}

void FftHeadStage::beginSet (uint8_t set, WakeBatch&)
{
    set &= 1u;
    setMask = static_cast<uint8_t> (setMask | (1u << set));
    // At a block boundary (the head's block is the internal block): the overlap the last block
    // leaves, from the newest spectra; no output of the head is computed ahead.
    constexpr uint64_t overlapOnly = 1;
    core.recompute (set, blockCount, overlapOnly, core.getNumPartitions (set), [] (uint64_t, uint32_t) -> float* { return nullptr; });
    partialReady = static_cast<uint8_t> (partialReady & ~(1u << set));
}

// The part of the current block's output that older blocks contribute: each earlier block's
// spectrum times the partition of its age, plus the overlap that the last completed block left.
// Computed once per block and set, when the first partial chunk asks for it.
void FftHeadStage::preparePartialBase (uint32_t set)
{
    const float* const sum = core.getProducts();
    for (uint32_t c = 0; c < core.getChannels(); ++c)
    {
        float* base = partialBase.get() + (static_cast<std::size_t> (set) * core.getChannels() + c) * getBlockSize();
        const float* tail = core.overlap (set, c);
        constexpr uint32_t olderPartitions = 1;  // partition 0 meets the block being collected
        if (blockCount > 0 && core.sumProducts (set, c, blockCount, core.getNumPartitions (static_cast<uint8_t> (set)), olderPartitions))
        {
            for (uint32_t i = 0; i < getBlockSize(); ++i)
                base[i] = sum[i] + tail[i];
        }
        else
        {
            std::memcpy (base, tail, getBlockSize() * sizeof (float));
        }
    }
    partialReady = static_cast<uint8_t> (partialReady | (1u << set));
}

bool FftHeadStage::takesDirectRoute (uint32_t position, uint32_t numSamples) const noexcept
{
    const uint32_t known = position + numSamples;
    return static_cast<uint64_t> (numSamples) * known <= directPartialProductsPerBlockSample * getBlockSize();
}

uint32_t FftHeadStage::firstPartitionTaps (uint32_t set) const noexcept
{
    const auto irSet = static_cast<uint8_t> (set);
    return core.getNumPartitions (irSet) == 1 ? core.getLastPartitionLength (irSet) : getBlockSize();
}

// Output [position, position + numSamples) of a block that is not complete yet: the block's
// samples so far convolved with the first partition, plus the older blocks' part. Short chunks
// take the time-domain sum with the set's time-domain head (numSamples x known products), longer
// ones the zero-padded FFT times the cached first partition's spectrum.
void FftHeadStage::convolvePartial (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples)
{
    if ((partialReady & (1u << set)) == 0)
        preparePartialBase (set);

    const uint32_t channels = core.getChannels();
    const std::size_t n = getBlockSize();
    const float* const bases = partialBases (set);
    if (core.irSpectra (set, 0) == nullptr || core.getNumPartitions (static_cast<uint8_t> (set)) == 0)
    {
        // A null set: only the overlap that older blocks left is heard.
        for (uint32_t c = 0; c < channels; ++c)
            addInto (output[c], bases + c * n + position, numSamples);
        return;
    }

    if (core.isMatrix (set))
    {
        convolvePartialMatrix (set, output, position, numSamples);
        return;
    }

    const uint32_t known = position + numSamples;
    if (takesDirectRoute (position, numSamples))
    {
        const uint32_t taps = firstPartitionTaps (set);
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x = inputBlock (c);
            const float* h = core.irChannel (set, c);  // the time-domain head, from sample 0
            const float* base = bases + c * n;
            float* out = output[c];

            for (uint32_t i = 0; i < numSamples; ++i)
            {
                const uint32_t t = position + i;
                const uint32_t oldest = t >= taps ? t - taps + 1 : 0;
                float sum = 0.0f;
                for (uint32_t j = oldest; j <= t; ++j)
                    sum += x[j] * h[t - j];
                out[i] += sum + base[t];
            }
        }
        return;
    }

    float* const workArea = core.getWorkArea();
    float* const sum = core.getProductsForWriting();
    const FftPlan& plan = core.getPlan();
    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memcpy (workArea, inputBlock (c), known * sizeof (float));
        std::memset (workArea + known, 0, (2 * n - known) * sizeof (float));
        plan.forward (workArea, workArea);

        std::memset (sum, 0, 2 * n * sizeof (float));
        plan.multiplyAccumulate (core.irSpectra (set, c), workArea, sum, cachedSpectrumScaling);
        plan.backward (sum, sum);

        const float* base = bases + c * n;
        float* out = output[c];
        for (uint32_t i = 0; i < numSamples; ++i)
            out[i] += sum[position + i] + base[position + i];
    }
}

// convolvePartial for a matrix set: each output sums both inputs' paths. The FFT route transforms
// each input once, into the ring slot of the block being collected (see above), and each output
// once back.
void FftHeadStage::convolvePartialMatrix (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples)
{
    const uint32_t channels = core.getChannels();
    const std::size_t n = getBlockSize();
    const float* const bases = partialBases (set);
    const uint32_t known = position + numSamples;

    if (takesDirectRoute (position, numSamples))
    {
        const uint32_t taps = firstPartitionTaps (set);
        for (uint32_t c = 0; c < channels; ++c)
        {
            const float* x0 = inputBlock (0);
            const float* x1 = inputBlock (1);
            const float* h0 = core.irChannel (set, c);      // the time-domain heads, from sample 0
            const float* h1 = core.irChannel (set, 2 + c);  // input 0 to c, input 1 to c
            const float* base = bases + c * n;
            float* out = output[c];

            for (uint32_t i = 0; i < numSamples; ++i)
            {
                const uint32_t t = position + i;
                const uint32_t oldest = t >= taps ? t - taps + 1 : 0;
                float sum = 0.0f;
                for (uint32_t j = oldest; j <= t; ++j)
                    sum += x0[j] * h0[t - j] + x1[j] * h1[t - j];
                out[i] += sum + base[t];
            }
        }
        return;
    }

    const uint64_t block = blockCount;
    for (uint32_t c = 0; c < channels; ++c)
        core.transformInput (inputBlock (c), known, block, c);

    float* const sum = core.getProductsForWriting();
    const FftPlan& plan = core.getPlan();
    for (uint32_t c = 0; c < channels; ++c)
    {
        std::memset (sum, 0, 2 * n * sizeof (float));
        for (uint32_t in = 0; in < channels; ++in)
            plan.multiplyAccumulate (core.pathSpectra (set, in, c), core.spectrum (in, block), sum, cachedSpectrumScaling);
        plan.backward (sum, sum);

        const float* base = bases + c * n;
        float* out = output[c];
        for (uint32_t i = 0; i < numSamples; ++i)
            out[i] += sum[position + i] + base[position + i];
    }
}
