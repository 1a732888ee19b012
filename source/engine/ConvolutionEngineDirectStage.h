#pragma once

#include <atomic>
#include <cstdint>

// Time-domain convolution of the IR head, taps [0, L) with L = 2 * max(B, 64), for internal blocks
// B of up to 128 samples. Each input sample spreads its products over a ring of future output
// samples, so tap 0 lands on the current sample: the stage adds no latency and takes chunks of
// any length. It reads the time-domain head at the start of each IR set's channel, never past the
// IR's length; a null set is silence (the ring still plays out what earlier samples left in it).
//
// Threads: prepare, setIr and reset on the engine's preparing thread while nobody calls process;
// process, selectIrSet and setOutputMuted on the audio thread; setIrSet on the engine's IR-set thread, for the set
// that is neither selected nor about to be. The IR pointers are the owner's.
class ConvolutionEngineDirectStage
{
public:
    static constexpr uint32_t maxLength = 256;
    static constexpr uint32_t maxBlockSize = 128;
    static constexpr uint32_t shortestLength = 128;

    void prepare (uint32_t internalBlockSize, uint8_t channels);
    void setIr (const float* const set0[2], const float* const set1[2], uint32_t irLength);
    void setIrSet (uint8_t set, const float* const channelPointers[2]) noexcept;
    void reset();

    // Adds the head's part of numSamples samples into output.
    void process (const float* const* input, float* const* output, uint32_t numSamples);

    void selectIrSet (uint8_t set) noexcept { selectedIrSet.store (set, std::memory_order_release); }
    // Audio thread: while muted the stage adds no products, as for a null set; L samples after
    // unmuting its output is whole again.
    void setOutputMuted (bool muted) noexcept { outputMuted = muted; }

    uint32_t getLength() const noexcept { return length; }

private:
    uint32_t length = 0;  // ring length L
    uint32_t taps = 0;    // min (L, IR length)
    uint8_t numChannels = 0;
    alignas (64) float accumulator[2][maxLength] {};
    const float* irChannels[2][2] {};
    std::atomic<uint8_t> selectedIrSet { 0 };
    uint32_t writePos = 0;
    bool outputMuted = false;  // audio thread
};
