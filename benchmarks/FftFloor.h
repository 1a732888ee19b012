#pragma once

#include <cstdint>

// The cost floor of convolving with the benchmark's IR on this machine: uniformly partitioned
// FFT convolution with partition B = host block, FFT size 2B and P = ceil(irLength / B)
// precomputed IR spectra. Per block and channel it takes one forward and one inverse real FFT of
// 2B and P complex multiply-accumulates of a 2B-float spectrum, timed here with the engine's own
// FftPlan (fastest of several repetitions, every operand in cache: a compute-only floor that
// leaves out memory traffic, buffering and threads).
//
// Threads: the calling thread only; run it before any load starts.
namespace fft_floor
{
    // Seconds per call of each operation at one transform size.
    struct Costs
    {
        double forward = 0.0;
        double backward = 0.0;
        double multiplyAccumulate = 0.0;
    };

    // False when the FFT library has no plan for this size (sizes that are not multiples of 32 included).
    bool measure (uint32_t transformSize, Costs& costs);

    // The floor for host block blockSize as a percentage of the block's duration (100: one core
    // busy all the time); negative when the FFT library has no plan for 2 * blockSize.
    double percentOfBlock (uint32_t blockSize, uint32_t irLength, uint32_t channels, double sampleRate);
}  // namespace fft_floor
