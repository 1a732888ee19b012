#pragma once

#include "engine/ConvolutionEngineFftStage.h"

// The head: IR samples [0, headPartitions * N) with zero latency, N being the internal block. A
// completed block is convolved and played in the same call. Before that, a block that is still
// partial is covered by convolving its samples so far with the first partition (a time-domain sum
// over the set's time-domain head for short chunks, else its zero-padded FFT times the partition's
// cached spectrum) and adding the previous blocks' part, which is computed once per block and set
// when the first partial chunk asks for it. Samples not yet received count as zero, which leaves
// every output up to the newest sample exact.
//
// The ring holds the partitions' spectra only: a change recomputes at the head's own block
// boundary, from the spectra its partitions read. The ring's slot of the block being collected
// holds a block that no product reads any more (its partitions reach one block back): until the
// block completes, a matrix set's partial chunks keep the spectra of the samples so far there.
//
// Threads: as ConvolutionEngineFftStage says; the head has no jobs, all its work is the audio
// thread's.
class FftHeadStage final : public ConvolutionEngineFftStage
{
public:
    explicit FftHeadStage (uint32_t blockSize) : ConvolutionEngineFftStage (blockSize, Kind::head) {}

    bool prepare (uint32_t internalBlockSize, uint8_t channels, uint32_t partitionCapacity, uint32_t longestCall) override;
    void release() override;
    void reset (uint8_t set) override;
    void process (const float* const* input, float* const* const outputs[2], uint32_t numSamples, bool nonRealtime,
                  WakeBatch& wakeUps) override;
    void beginSet (uint8_t set, WakeBatch& wakeUps) override;
    std::size_t getAllocatedBytes() const noexcept override;

private:
    void onBlockStart() noexcept override { partialReady = 0; }

    float* inputBlock (uint32_t channel) const noexcept;
    const float* partialBases (uint32_t set) const noexcept;
    void completeBlock (float* const* const outputs[2], uint32_t position, uint32_t numSamples);
    void preparePartialBase (uint32_t set);
    void convolvePartial (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples);
    void convolvePartialMatrix (uint32_t set, float* const* output, uint32_t position, uint32_t numSamples);
    // True when a chunk is short enough for the time-domain sum; then the taps of set `set`'s
    // first partition.
    bool takesDirectRoute (uint32_t position, uint32_t numSamples) const noexcept;
    uint32_t firstPartitionTaps (uint32_t set) const noexcept;

    AlignedBuffer input;        // [channel][N]: the block being collected
    AlignedBuffer partialBase;  // [set][channel][N]: the previous blocks' part of this block
    uint8_t partialReady = 0;   // audio thread: the sets whose partialBase holds the current block's part
};
