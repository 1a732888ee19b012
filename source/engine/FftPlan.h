#pragma once

#include <cstddef>
#include <cstdint>

struct PFFFT_Setup;

// One real-FFT plan of the FFT library, used for both directions. Spectra stay in the library's
// internal (unordered) layout, which is what its multiply-accumulate expects; the backward
// transform is unnormalised. Input and output of a transform may be the same buffer.
//
// Threads: created and destroyed on the thread that prepares the owning stage; used by one thread
// at a time (the thread that runs the stage's jobs) through forward/backward, which work in the
// plan's work area. The library's plan itself is read-only once created, so another thread may
// transform at the same time through the overload that brings its own work area. Every buffer
// passed in must be aligned to 16 bytes or more.
class FftPlan
{
public:
    FftPlan() = default;
    ~FftPlan() { destroy(); }
    FftPlan (const FftPlan&) = delete;
    FftPlan& operator= (const FftPlan&) = delete;

    // Allocates the library's plan for transformSize real samples. workArea: transformSize floats
    // the transforms work in, or null to let the library use the calling thread's stack.
    bool create (uint32_t transformSize, float* workArea);
    void destroy();  // tolerates a plan never created

    bool isCreated() const noexcept { return setup != nullptr; }
    uint32_t getSize() const noexcept { return size; }
    // Heap bytes the library's plan holds (its twiddle tables and header).
    std::size_t getAllocatedBytes() const noexcept;

    void forward (const float* input, float* spectrum) const;
    // The same transform in the caller's work area (getSize() floats): safe beside the plan's user.
    void forward (const float* input, float* spectrum, float* workArea) const;
    void backward (const float* spectrum, float* output) const;

    // sum += a * b * scaling, over the whole spectrum.
    void multiplyAccumulate (const float* a, const float* b, float* sum, float scaling) const;

private:
    uint32_t size = 0;
    PFFFT_Setup* setup = nullptr;
    float* scratch = nullptr;
};
