#include "FftFloor.h"

#include "ReferenceConvolution.h"

#include "engine/AlignedBuffer.h"
#include "engine/FftPlan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <time.h>

namespace
{
    // Many short repetitions, the fastest of which counts: on a shared machine some of them run
    // undisturbed.
    constexpr int repetitions = 101;
    constexpr uint32_t floatsPerRepetition = 1u << 18;  // a quarter of a millisecond or so
    constexpr uint32_t minimumCalls = 8;
    constexpr unsigned noiseSeed = 33u;
    // The FFT library's real transforms take multiples of 32 only (its SIMD layout), and it checks
    // that in debug builds alone.
    constexpr uint32_t realFftSizeMultiple = 32;

    double monotonicSeconds()
    {
        timespec ts {};
        clock_gettime (CLOCK_MONOTONIC, &ts);
        return static_cast<double> (ts.tv_sec) + 1.0e-9 * static_cast<double> (ts.tv_nsec);
    }

    // Seconds per call of operation, the fastest of the repetitions.
    template <typename Operation>
    double fastestCall (uint32_t calls, Operation&& operation)
    {
        double fastest = std::numeric_limits<double>::max();
        for (int repetition = 0; repetition < repetitions; ++repetition)
        {
            const double start = monotonicSeconds();
            for (uint32_t call = 0; call < calls; ++call)
                operation();
            fastest = std::min (fastest, (monotonicSeconds() - start) / static_cast<double> (calls));
        }
        return fastest;
    }
}  // namespace

namespace fft_floor
{
    bool measure (uint32_t transformSize, Costs& costs)
    {
        if (transformSize == 0 || transformSize % realFftSizeMultiple != 0)
            return false;

        AlignedBuffer work, signal, spectrum, other, sum;
        if (! work.allocate (transformSize) || ! signal.allocate (transformSize) || ! spectrum.allocate (transformSize)
            || ! other.allocate (transformSize) || ! sum.allocate (transformSize))
            return false;

        FftPlan plan;
        if (! plan.create (transformSize, work.get()))
            return false;

        const auto noise = reference::noise (transformSize, noiseSeed);
        std::copy (noise.begin(), noise.end(), signal.get());
        plan.forward (signal.get(), other.get());

        // Out of place and from fixed inputs, so that no value grows from one call to the next; the
        // accumulation grows only linearly and stays finite.
        const uint32_t calls = std::max (minimumCalls, floatsPerRepetition / transformSize);
        costs.forward = fastestCall (calls, [&] { plan.forward (signal.get(), spectrum.get()); });
        costs.backward = fastestCall (calls, [&] { plan.backward (other.get(), spectrum.get()); });
        costs.multiplyAccumulate = fastestCall (calls, [&] { plan.multiplyAccumulate (signal.get(), other.get(), sum.get(), 1.0f); });

        // Keep the results observable.
        volatile float sink = spectrum.get()[0] + sum.get()[0];
        static_cast<void> (sink);
        return true;
    }

    double percentOfBlock (uint32_t blockSize, uint32_t irLength, uint32_t channels, double sampleRate)
    {
        Costs costs;
        if (blockSize == 0 || ! measure (2 * blockSize, costs))
            return -1.0;

        const double partitions = std::ceil (static_cast<double> (irLength) / static_cast<double> (blockSize));
        const double secondsPerBlock =
            static_cast<double> (channels) * (costs.forward + costs.backward + partitions * costs.multiplyAccumulate);
        return 100.0 * secondsPerBlock * sampleRate / static_cast<double> (blockSize);
    }
}  // namespace fft_floor
