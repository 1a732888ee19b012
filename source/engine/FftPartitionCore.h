#pragma once

#include "engine/AlignedBuffer.h"
#include "engine/FftPlan.h"

#include <array>
#include <cstdint>
#include <cstring>

// The arithmetic every FFT stage shares: uniformly partitioned overlap-add convolution of one piece
// of the IR (partitions of N samples from the piece's start), for one or two channels, with two IR
// sets over one input history. Each stage block of N input samples is transformed once (FFT size
// 2N) into a ring of input spectra; a block's output is the inverse transform of the sum over
// partitions of partition spectrum times the input spectrum of matching age, plus the overlap the
// block before left.
//
// A set is either diagonal (one IR channel per channel: input c to output c) or, with two channels,
// a 2 x 2 matrix (matrixIrChannels IR channels, channel 2 i + o from input i to output o): an
// output's spectrum then sums the products of both inputs' spectra before its one inverse
// transform, so a matrix set costs the products twice and no transform more. The partition spectra
// are cached in the owner's two IR sets (ConvolutionEngine::prepareIrSet lays them out), already
// scaled by the inverse transform's 1/(2N); partition k of a channel lies at spectraStart + 2N * k.
// A null set is silence.
//
// An IR change recomputes, from the stored spectra, what a set newly formed would have left (its
// overlap, and the outputs already computed but not yet played): the ring keeps enough spectra for
// that (its slots are the owner's choice).
//
// Threads: prepare, release, clear, setSpectraStart and the set setters on the thread that owns the
// stage's IR pointers (see ConvolutionEngineFftStage); everything else on the thread that runs the
// stage's work at the time (the audio thread, or a worker that has claimed a job): one at a time,
// which the stage's job order guarantees. The const queries from any thread, never during prepare.
class FftPartitionCore
{
public:
    // IR channels of a matrix set (see above).
    static constexpr uint32_t matrixIrChannels = 4;

    // blockSize: N; pieceStart: the IR sample the first partition starts at.
    FftPartitionCore (uint32_t n, uint32_t firstSample) : blockSize (n), pieceStart (firstSample) {}
    FftPartitionCore (const FftPartitionCore&) = delete;
    FftPartitionCore& operator= (const FftPartitionCore&) = delete;

    // Allocates the ring (`ringSlots` input spectra per channel), both sets' overlaps, the
    // transforms' work areas and the plan for up to `partitionCapacity` partitions. The work areas
    // are the core's, never the stack: the audio thread, whose stack is the host's, may run a
    // worker's job too. False when memory is short (then released).
    bool prepare (uint32_t channels, uint32_t partitionCapacity, uint32_t ringSlots);
    void release();
    // Zeros the ring, the overlaps and the work areas.
    void clear();
    std::size_t getAllocatedBytes() const noexcept;

    uint32_t getBlockSize() const noexcept { return blockSize; }
    uint32_t getPieceStart() const noexcept { return pieceStart; }
    uint32_t getChannels() const noexcept { return channels; }
    uint32_t getRingSlots() const noexcept { return ringSlots; }

    // Where this piece's first partition spectrum lies in each channel of an IR set (floats from
    // its start).
    void setSpectraStart (std::size_t start) noexcept { spectraStart = start; }
    std::size_t getSpectraStart() const noexcept { return spectraStart; }
    // Points set `set` at its channels (null: silence); setChannels: its IR channel count
    // (matrixIrChannels with two channels: a matrix; else diagonal).
    void setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept;
    // Counts the partitions of set `set` that hold any of its first irLength samples.
    void setIrLength (uint8_t set, uint32_t irLength) noexcept;
    // Partitions an IR of irLength samples fills in this piece (its capacity permitting).
    uint32_t partitionsFor (uint32_t irLength) const noexcept;
    uint32_t getNumPartitions (uint8_t set) const noexcept { return numPartitions[set & 1u]; }
    // Samples of set `set`'s IR in its last partition.
    uint32_t getLastPartitionLength (uint8_t set) const noexcept { return lastPartitionLength[set & 1u]; }
    bool isMatrix (uint32_t set) const noexcept { return matrix[set]; }
    // IR channel `channel` of set `set` as the owner passed it (from sample 0 of the set; null for
    // a null set).
    const float* irChannel (uint32_t set, uint32_t channel) const noexcept { return irChannels[set][channel]; }
    // Channel `channel` of set `set`'s cached spectra (partition k at + 2N * k); null for a null set.
    const float* irSpectra (uint32_t set, uint32_t channel) const noexcept;
    // The cached spectra of set `set`'s path from input `input` to output `output`: null for a
    // null set, and off the diagonal of a diagonal set.
    const float* pathSpectra (uint32_t set, uint32_t input, uint32_t output) const noexcept;

    // Input spectrum of block `block` of channel `channel` (ring slot block % ringSlots).
    float* spectrum (uint32_t channel, uint64_t block) const noexcept;
    // The ring's spectrum of block `block`: the first `count` samples, zero-padded to 2N.
    void transformInput (const float* samples, uint32_t count, uint64_t block, uint32_t channel);
    // Sums, for every input with a path to `output`, partitions firstPartition ... partitions - 1
    // of set `set` times that input's spectra of blocks newest - firstPartition, ... into the
    // products (getProducts) and transforms them back; false (products untouched) for a null set
    // or no partition. Blocks before the first are silence: their ring slots are never read.
    bool sumProducts (uint32_t set, uint32_t output, uint64_t newest, uint32_t partitions, uint32_t firstPartition = 0);
    // The last sumProducts' result: [0, N) the block's output, [N, 2N) its overlap into the next.
    const float* getProducts() const noexcept { return accumulator.get(); }
    float* getProductsForWriting() noexcept { return accumulator.get(); }
    // Set `set`'s overlap of channel `channel`: [N] samples the last block left for the next.
    float* overlap (uint32_t set, uint32_t channel) const noexcept;
    // After a block's output is taken: the overlap becomes the products' second half, or zeros
    // when there were none (formed false).
    void moveOverlap (uint32_t set, uint32_t channel, bool formed) noexcept;
    // A work area of 2N floats for transforms outside the ring.
    float* getWorkArea() noexcept { return work.get(); }
    // The plan: its library plan is read-only and may transform on other threads through the
    // overload that brings its own work area.
    const FftPlan& getPlan() const noexcept { return plan; }

    // Recomputes set `set` as if it had been formed all along, up to block `upTo` (exclusive): its
    // overlap from the blocks [upTo - reach, upTo), and for each of those blocks whose
    // outputFor (block, channel) is not null, that output.
    template <typename OutputFor>
    void recompute (uint32_t set, uint64_t upTo, uint64_t reach, uint32_t partitions, OutputFor&& outputFor)
    {
        const uint64_t first = upTo >= reach ? upTo - reach : 0;
        const float* const sum = accumulator.get();
        for (uint32_t c = 0; c < channels; ++c)
        {
            float* __restrict tail = overlap (set, c);
            std::memset (tail, 0, blockSize * sizeof (float));

            for (uint64_t block = first; block < upTo; ++block)
            {
                float* __restrict out = outputFor (block, c);
                if (sumProducts (set, c, block, partitions))
                {
                    if (out != nullptr)
                        for (uint32_t i = 0; i < blockSize; ++i)
                            out[i] = sum[i] + tail[i];
                    std::memcpy (tail, sum + blockSize, blockSize * sizeof (float));
                }
                else if (out != nullptr)
                {
                    std::memcpy (out, tail, blockSize * sizeof (float));
                    std::memset (tail, 0, blockSize * sizeof (float));
                }
            }
        }
    }

private:
    const uint32_t blockSize;
    const uint32_t pieceStart;
    uint32_t channels = 0;
    uint32_t partitionCapacity = 0;
    uint32_t ringSlots = 0;
    std::array<uint32_t, 2> numPartitions {};  // [set]
    std::array<uint32_t, 2> lastPartitionLength {};
    std::size_t spectraStart = 0;
    const float* irChannels[2][matrixIrChannels] {};  // [set][IR channel]: the owner's IR sets (null: silence)
    std::array<bool, 2> matrix {};                    // [set]: a matrix set (else diagonal)

    AlignedBuffer overlaps;  // [set][channel][N]
    // [channel][ring slot][2N], block n in slot n % ringSlots.
    AlignedBuffer spectra;
    AlignedBuffer work;         // [2N]: zero-padded input, transformed
    AlignedBuffer accumulator;  // [2N]: the products
    AlignedBuffer fftScratch;   // [2N]: the plan's work area
    FftPlan plan;
};
