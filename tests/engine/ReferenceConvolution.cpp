/*
 * Computes a double-precision linear convolution for the engine tests. One complex FFT carries x
 * in the real part and h in the imaginary part, and the two spectra are then separated,
 * multiplied, inverse-transformed and scaled by 1/n. It also provides seeded noise, a decaying
 * noise response and a peak-relative error measure.
 */
#include "ReferenceConvolution.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>

namespace reference
{
    namespace
    {
        using Complex = std::complex<double>;

        // An in-place iterative radix-2 transform, so the size must be a power of two, which
        // `convolve` ensures. The inverse is left unscaled.
        void fft (std::vector<Complex>& a, bool inverse)
        {
            const std::size_t n = a.size();

            // Keeps j as the bit-reversed i by carrying from the top bit. For n = 8, i = 3 (011)
            // gives j = 6 (110).
            for (std::size_t i = 1, j = 0; i < n; ++i)
            {
                std::size_t bit = n >> 1;
                for (; (j & bit) != 0; bit >>= 1)
                    j ^= bit;
                j ^= bit;
                // Swapping only when i < j exchanges each pair once.
                if (i < j)
                    std::swap (a[i], a[j]);
            }

            std::vector<Complex> twiddles (n / 2);
            const double sign = inverse ? 1.0 : -1.0;
            for (std::size_t k = 0; k < n / 2; ++k)
                twiddles[k] = std::polar (1.0, sign * 2.0 * M_PI * static_cast<double> (k) / static_cast<double> (n));

            for (std::size_t length = 2; length <= n; length <<= 1)
            {
                const std::size_t half = length / 2;
                // A butterfly of this length needs the twiddle of k/length of a turn, which is
                // twiddles[k * n / length]. For n = 8 and length 4, k = 1 uses twiddles[2].
                const std::size_t stride = n / length;

                for (std::size_t start = 0; start < n; start += length)
                    for (std::size_t k = 0; k < half; ++k)
                    {
                        const Complex t = a[start + k + half] * twiddles[k * stride];
                        a[start + k + half] = a[start + k] - t;
                        a[start + k] += t;
                    }
            }
        }
    }  // namespace

    std::vector<double> convolve (const std::vector<float>& x, const float* h, std::size_t hLength, std::size_t outputLength)
    {
        // Input beyond `outputLength` cannot reach the first `outputLength` outputs, so both
        // sequences are clipped to it.
        const std::size_t xLength = std::min (x.size(), outputLength);
        hLength = std::min (hLength, outputLength);

        // Circular convolution of size n matches the linear one once n >= xLength + hLength - 1.
        // For lengths 3 and 2, n grows 1, 2, 4, 8.
        std::size_t n = 1;
        while (n < xLength + hLength)
            n <<= 1;

        // x in the real part and h in the imaginary part; their spectra follow from the symmetry of
        // real sequences: X = (Z[k] + conj Z[-k]) / 2, H = (Z[k] - conj Z[-k]) / 2i.
        std::vector<Complex> z (n);
        for (std::size_t i = 0; i < xLength; ++i)
            z[i].real (x[i]);
        for (std::size_t i = 0; i < hLength; ++i)
            z[i].imag (h[i]);

        fft (z, false);

        std::vector<Complex> product (n);
        for (std::size_t k = 0; k < n; ++k)
        {
            const Complex a = z[k];
            // This is the index of -k mod n. For k = 0 it gives 0, because n & (n - 1) is 0 for a
            // power of two.
            const Complex b = std::conj (z[(n - k) & (n - 1)]);
            const Complex xk = (a + b) * 0.5;
            // Multiplying by -0.5i is the same as dividing by 2i.
            const Complex hk = (a - b) * Complex (0.0, -0.5);
            product[k] = xk * hk;
        }

        fft (product, true);

        std::vector<double> y (outputLength, 0.0);
        // Outputs past xLength + hLength - 1 are zero and keep their 0.0.
        const std::size_t valid = std::min (outputLength, xLength + hLength - 1);
        for (std::size_t i = 0; i < valid; ++i)
            y[i] = product[i].real() / static_cast<double> (n);
        return y;
    }

    std::vector<float> noise (std::size_t length, unsigned seed)
    {
        // A fixed seed repeats the same samples on every run.
        std::mt19937 generator (seed);
        std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
        std::vector<float> samples (length);
        for (auto& sample : samples)
            sample = distribution (generator);
        return samples;
    }

    std::vector<float> decayingNoiseIr (std::size_t length, std::size_t capacity, unsigned seed)
    {
        auto ir = noise (length, seed);
        // The vector is zero-padded up to `capacity` but never cut below `length`.
        ir.resize (std::max (capacity, length), 0.0f);
        for (std::size_t i = 0; i < length; ++i)
            ir[i] *= static_cast<float> (std::exp (-4.0 * static_cast<double> (i) / static_cast<double> (length)));
        if (length > 0)
            ir[0] = 1.0f;
        return ir;
    }

    double relativeError (const std::vector<float>& actual, const std::vector<double>& expected, std::size_t length)
    {
        double peak = 0.0, error = 0.0;
        for (std::size_t i = 0; i < length; ++i)
        {
            peak = std::max (peak, std::abs (expected[i]));
            error = std::max (error, std::abs (static_cast<double> (actual[i]) - expected[i]));
        }
        // When every expected sample is zero, the absolute error is returned rather than dividing
        // by zero.
        return peak > 0.0 ? error / peak : error;
    }
}  // namespace reference
