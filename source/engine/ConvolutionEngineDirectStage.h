#pragma once

#include <cstdint>

// Time-domain convolution of the IR head, taps [0, L) with L = 128, for internal blocks B of up to
// 32 samples (from B = 64 on, the head FFT stage costs the audio thread less).
// Each input sample spreads its products over a ring of future output samples, so tap 0 lands on
// the current sample: the stage adds no latency and takes chunks of any length. It reads the
// time-domain head at the start of each IR set's channel, never past the IR's length; a null set
// is silence (the ring still plays out what earlier samples left in it).
//
// Two IR sets, one input history: each set in the mask has its own ring per output; the last L
// input samples are kept, so that a set added by beginSet gets the rings it would have had all
// along. A set is diagonal (input c to output c) or, with two channels, a 2 x 2 matrix (IR
// channel 2 i + o from input i to output o), whose inputs both spread into each output's ring.
//
// Threads: prepare, setIr and reset on the engine's preparing thread while nobody calls process;
// process, beginSet and endSet on the audio thread; setIrSet on the engine's IR-set thread, for a
// set not in the mask. The IR pointers are the owner's.
class ConvolutionEngineDirectStage
{
public:
    static constexpr uint32_t maxBlockSize = 32;
    static constexpr uint32_t length = 128;  // the ring: taps [0, L), where the first delayed stage (64) begins
    static constexpr uint32_t matrixIrChannels = 4;

    void prepare (uint8_t channels);
    // setChannels[s]: set s's IR channels (the stage's channel count, or matrixIrChannels).
    void setIr (const float* const* set0, const float* const* set1, uint32_t irLength, const uint32_t setChannels[2]);
    void setIrSet (uint8_t set, const float* const* channelPointers, uint32_t setChannels) noexcept;
    void setIrLength (uint8_t set, uint32_t irLength) noexcept { taps[set & 1u] = irLength < length ? irLength : length; }
    // Clears the rings and the history; the mask becomes `set` alone.
    void reset (uint8_t set = 0);

    // Adds set s's part of numSamples samples into outputs[s] for each s whose outputs[s] is not
    // null (sets in the mask only); the other sets in the mask are kept up to date.
    void process (const float* const* input, float* const* const outputs[2], uint32_t numSamples);

    // Adds `set` to the mask with the ring the last L input samples leave (at most L * L / 2
    // products per channel).
    void beginSet (uint8_t set) noexcept;
    void endSet (uint8_t set) noexcept { setMask = static_cast<uint8_t> (setMask & ~(1u << set)); }

    static uint32_t getLength() noexcept { return length; }
    // Audio thread, once L silent samples have been processed (the rings and the history hold
    // zeros): moves on by numSamples of silence as processing them would.
    void skipSilence (uint32_t numSamples) noexcept { writePos = (writePos + numSamples) % length; }

private:
    void processMatrix (uint32_t set, const float* const* input, float* const* output, uint32_t numSamples) noexcept;

    uint32_t taps[2] {};  // [set]: min (L, IR length)
    uint8_t numChannels = 0;
    alignas (64) float accumulator[2][2][length] {};  // [set][output]
    alignas (64) float history[2][length] {};         // [channel]: the input at each ring position
    const float* irChannels[2][matrixIrChannels] {};  // [set][IR channel]
    bool matrix[2] {};                                // [set]: a matrix set (else diagonal)
    uint32_t writePos = 0;
    uint8_t setMask = 1;
};
