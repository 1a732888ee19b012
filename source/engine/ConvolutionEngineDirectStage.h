#pragma once

#include <atomic>
#include <cstdint>

// Time-domain convolution of the IR head, taps [0, L) with L = 2 * max(B, 64), for host blocks B
// of up to 128 samples. Each input sample spreads its products over a ring of future output
// samples, so tap 0 lands on the current sample and the stage adds no latency.
//
// Threads: everything runs on the engine owner's thread (the audio thread); selectIrSet is called
// there between process calls.
class ConvolutionEngineDirectStage
{
public:
    static constexpr uint32_t maxLength = 256;
    static constexpr uint32_t maxBlockSize = 128;

    void init (uint32_t hostBlockSize, uint8_t channels, const float* const irSet0[2], const float* const irSet1[2]);

    // Adds the head's part of this block into output (B samples per channel).
    void process (const float* const* input, float* const* output);

    void selectIrSet (uint8_t set) { selectedIrSet.exchange (set); }

    uint32_t getLength() const noexcept { return length; }

private:
    uint32_t blockSize = 0;
    uint32_t length = 0;
    uint8_t numChannels = 2;
    alignas (64) float accumulator[2][maxLength] {};
    const float* irChannels[2][2] {};
    std::atomic<uint8_t> selectedIrSet { 0 };
    uint32_t writePos = 0;
};
