/*
 * Holds the arithmetic of one uniformly partitioned overlap-add piece. prepare sizes the ring, the
 * overlaps and the work areas, and builds one real plan of size 2N whose work area is fftScratch.
 * The set setters record where each set's cached spectra lie and how many partitions its IR fills.
 * Per block, transformInput writes a zero-padded input block into its ring slot, and sumProducts
 * sums partition spectra times ring spectra of matching age, then transforms the sum back in the
 * accumulator. moveOverlap then keeps the second half for the next block. There is only one
 * accumulator, so each result must be used before the next sumProducts call.
 */
#include "engine/FftPartitionCore.h"

#include <algorithm>

namespace
{
    // The cached IR spectra carry the inverse transform's 1/(2N) already, so products need no more.
    constexpr float cachedSpectrumScaling = 1.0f;
}  // namespace

bool FftPartitionCore::prepare (uint32_t numChannels, uint32_t capacity, uint32_t slots)
{
    release();
    channels = numChannels;
    partitionCapacity = capacity;
    ringSlots = slots;

    const std::size_t n = blockSize;
    // With 2 channels, 8 slots and N = 64, the ring takes 2 * 8 * 128 = 2048 floats; overlaps hold
    // N floats for each of two sets per channel, and work, accumulator and fftScratch hold 2N
    // floats each.
    const bool allocated = overlaps.allocate (2 * channels * n) && spectra.allocate (channels * ringSlots * 2 * n) && work.allocate (2 * n)
                           && accumulator.allocate (2 * n) && fftScratch.allocate (2 * n);
    if (! allocated || ! plan.create (static_cast<uint32_t> (2 * n), fftScratch.get()))
    {
        release();
        return false;
    }
    return true;
}

void FftPartitionCore::release()
{
    plan.destroy();
    for (auto* buffer : { &overlaps, &spectra, &work, &accumulator, &fftScratch })
        buffer->release();
    // Cleared so that a released core reports no partitions for either set.
    numPartitions = {};
}

void FftPartitionCore::clear()
{
    for (auto* buffer : { &overlaps, &spectra, &work, &accumulator })
        buffer->clear();
}

std::size_t FftPartitionCore::getAllocatedBytes() const noexcept
{
    std::size_t bytes = plan.getAllocatedBytes();
    for (const auto* buffer : { &overlaps, &spectra, &work, &accumulator, &fftScratch })
        bytes += buffer->getBytes();
    return bytes;
}

void FftPartitionCore::setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept
{
    set &= 1u;
    // Two stage channels plus exactly matrixIrChannels IR channels make a matrix set; any other
    // count is read diagonally, one IR channel per stage channel.
    matrix[set] = channels == 2 && setChannels == matrixIrChannels;
    const uint32_t used = matrix[set] ? matrixIrChannels : channels;
    // Slots past `used` are nulled, so a diagonal set that follows a matrix set keeps no stale
    // pointers in channels 2 and 3.
    for (uint32_t c = 0; c < matrixIrChannels; ++c)
        irChannels[set][c] = channelPointers != nullptr && c < used ? channelPointers[c] : nullptr;
}

void FftPartitionCore::setIrLength (uint8_t set, uint32_t irLength) noexcept
{
    const uint32_t partitions = partitionsFor (irLength);
    numPartitions[set & 1u] = partitions;
    // With pieceStart 0, N = 64 and irLength 150: 3 partitions, and the last holds 150 - 128 = 22
    // samples. With a capacity of 2 it is min (150, 128) - 64 = 64. Here partitions > 0 implies
    // irLength > pieceStart, so the subtraction cannot wrap.
    lastPartitionLength[set & 1u] =
        partitions > 0 ? std::min (irLength - pieceStart, partitions * blockSize) - (partitions - 1) * blockSize : 0;
}

uint32_t FftPartitionCore::partitionsFor (uint32_t irLength) const noexcept
{
    // Computed in 64 bits so that capacity times N cannot overflow.
    const uint64_t capacitySamples = static_cast<uint64_t> (partitionCapacity) * blockSize;
    const uint64_t pieceLength = irLength > pieceStart ? std::min<uint64_t> (irLength - pieceStart, capacitySamples) : 0;
    return static_cast<uint32_t> ((pieceLength + blockSize - 1) / blockSize);
}

const float* FftPartitionCore::irSpectra (uint32_t set, uint32_t channel) const noexcept
{
    const float* channelStart = irChannels[set][channel];
    return channelStart != nullptr ? channelStart + spectraStart : nullptr;
}

const float* FftPartitionCore::pathSpectra (uint32_t set, uint32_t input, uint32_t output) const noexcept
{
    if (matrix[set])
        return irSpectra (set, 2 * input + output);
    return input == output ? irSpectra (set, output) : nullptr;
}

float* FftPartitionCore::spectrum (uint32_t channel, uint64_t block) const noexcept
{
    // With 8 slots, block 9 reuses block 1's slot, so a product can reach back at most ringSlots -
    // 1 blocks.
    const auto slot = static_cast<std::size_t> (block % ringSlots);
    return spectra.get() + (static_cast<std::size_t> (channel) * ringSlots + slot) * 2 * blockSize;
}

float* FftPartitionCore::overlap (uint32_t set, uint32_t channel) const noexcept
{
    return overlaps.get() + (static_cast<std::size_t> (set) * channels + channel) * blockSize;
}

void FftPartitionCore::transformInput (const float* samples, uint32_t count, uint64_t block, uint32_t channel)
{
    float* const workArea = work.get();
    std::memcpy (workArea, samples, count * sizeof (float));
    // Padding to 2N keeps the circular product linear: N input samples convolved with an N-sample
    // partition span 2N - 1 samples.
    std::memset (workArea + count, 0, (2 * blockSize - count) * sizeof (float));
    plan.forward (workArea, spectrum (channel, block));
}

bool FftPartitionCore::sumProducts (uint32_t set, uint32_t output, uint64_t newest, uint32_t partitions, uint32_t firstPartition)
{
    if (irSpectra (set, 0) == nullptr || partitions <= firstPartition)
        return false;

    const std::size_t spectrumLength = 2 * static_cast<std::size_t> (blockSize);
    float* const sum = accumulator.get();
    std::memset (sum, 0, spectrumLength * sizeof (float));
    for (uint32_t input = 0; input < channels; ++input)
    {
        const float* ir = pathSpectra (set, input, output);
        if (ir == nullptr)
            continue;
        // The test k <= newest keeps newest - k from wrapping: at block 1 only partitions 0 and 1
        // are read.
        for (uint64_t k = firstPartition; k < partitions && k <= newest; ++k)
            plan.multiplyAccumulate (ir + k * spectrumLength, spectrum (input, newest - k), sum, cachedSpectrumScaling);
    }
    // In place: [0, N) becomes this block's part and [N, 2N) the part it spills into the next.
    plan.backward (sum, sum);
    return true;
}

void FftPartitionCore::moveOverlap (uint32_t set, uint32_t channel, bool formed) noexcept
{
    float* tail = overlap (set, channel);
    if (formed)
        std::memcpy (tail, accumulator.get() + blockSize, blockSize * sizeof (float));
    else
        std::memset (tail, 0, blockSize * sizeof (float));
}
