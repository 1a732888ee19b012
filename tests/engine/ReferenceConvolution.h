#pragma once

#include <cstddef>
#include <vector>

// Independent double-precision reference for the engine tests: linear convolution by one complex
// FFT of both real sequences at once.
namespace reference
{
    // y[n] = sum_k x[k] h[n - k] for n < outputLength.
    std::vector<double> convolve (const std::vector<float>& x, const float* h, std::size_t hLength, std::size_t outputLength);

    // Deterministic white noise in [-1, 1).
    std::vector<float> noise (std::size_t length, unsigned seed);

    // Decaying noise with a unit first tap: a stand-in for a room response. The envelope falls by
    // e^-4 over the length, so the last partitions still carry signal well above float rounding.
    std::vector<float> decayingNoiseIr (std::size_t length, std::size_t capacity, unsigned seed);

    // max |actual - expected| / max |expected| over the first `length` samples.
    double relativeError (const std::vector<float>& actual, const std::vector<double>& expected, std::size_t length);
}  // namespace reference
