#include "reverb/SamplerateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace
{
    constexpr int maxChannels = 2;
    constexpr unsigned callingThreadOnly = 1;
    // Zeros fed before the input when converting up (in input samples): more than the
    // library's own shift of the onset (a few samples), so that nothing of the input is lost to it.
    constexpr double leadInLowerRateSamples = 256.0;
    constexpr size_t chunk = 4096;
    // Where the converted impulse starts: its first sample above this fraction of its peak
    // (what comes before is the filter's numerical noise, 170 dB down).
    constexpr float onsetFraction = 1.0e-6f;

    // One conversion: leadIn zeros, then the input, then the end of input; the first `skip`
    // output samples are discarded, then up to outputLength are written. Returns the count
    // written.
    size_t run (double inputRate, double outputRate, const float* const* input, size_t inputLength, size_t leadIn, size_t skip,
                float* const* output, size_t outputLength, int channels)
    {
        const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
        const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, outputRate > inputRate ? SOXR_MINIMUM_PHASE : SOXR_LINEAR_PHASE);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec (callingThreadOnly);
        soxr_error_t error = nullptr;
        soxr_t resampler = soxr_create (inputRate, outputRate, static_cast<unsigned> (channels), &error, &io, &quality, &runtime);
        if (resampler == nullptr || error != nullptr)
        {
            soxr_delete (resampler);
            return 0;
        }

        const std::vector<float> zeros (chunk, 0.0f);
        std::vector<float> discarded (chunk * static_cast<size_t> (channels));
        std::array<const float*, maxChannels> in {};
        std::array<float*, maxChannels> out {};
        size_t fed = 0, skipped = 0, produced = 0;
        while (produced < outputLength)
        {
            size_t available = 0;
            if (fed < leadIn)
            {
                available = std::min (leadIn - fed, chunk);
                for (int c = 0; c < channels; ++c)
                    in[(size_t) c] = zeros.data();
            }
            else if (fed < leadIn + inputLength)
            {
                available = leadIn + inputLength - fed;
                for (int c = 0; c < channels; ++c)
                    in[(size_t) c] = input[c] + (fed - leadIn);
            }
            size_t room = 0;
            if (skipped < skip)
            {
                room = std::min (skip - skipped, chunk);
                for (int c = 0; c < channels; ++c)
                    out[(size_t) c] = discarded.data() + (size_t) c * chunk;
            }
            else
            {
                room = outputLength - produced;
                for (int c = 0; c < channels; ++c)
                    out[(size_t) c] = output[c] + produced;
            }

            size_t used = 0, written = 0;
            error = soxr_process (resampler, available > 0 ? in.data() : nullptr, available, &used, out.data(), room, &written);
            fed += used;
            (skipped < skip ? skipped : produced) += written;
            if (error != nullptr || (used == 0 && written == 0))
                break;
        }
        soxr_delete (resampler);
        return produced;
    }

    // The output samples that the lead-in and the filter's own shift put before the input's
    // first sample: where a converted impulse at that sample starts.
    size_t onsetOf (double inputRate, double outputRate, size_t leadIn)
    {
        const float impulse = 1.0f;
        const float* input[1] = { &impulse };
        std::vector<float> response (static_cast<size_t> (std::ceil (static_cast<double> (leadIn + 1) * outputRate / inputRate)) + chunk);
        float* output[1] = { response.data() };
        const size_t length = run (inputRate, outputRate, input, 1, leadIn, 0, output, response.size(), 1);
        float peak = 0.0f;
        for (size_t n = 0; n < length; ++n)
            peak = std::max (peak, std::abs (response[n]));
        for (size_t n = 0; n < length; ++n)
            if (std::abs (response[n]) > onsetFraction * peak)
                return n;
        return static_cast<size_t> (static_cast<double> (leadIn) * outputRate / inputRate);
    }

    void fillSilence (float* const* output, int numChannels, uint32_t from, uint32_t to)
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill (output[c] + from, output[c] + to, 0.0f);
    }
}

uint32_t SamplerateConverter::convertedLength (double inputRate, double outputRate, uint32_t inputLength, uint32_t maxOutputLength)
{
    const double wanted = std::ceil (static_cast<double> (inputLength) * (outputRate / inputRate));
    // Compared in double first so that a huge ratio cannot overflow the conversion.
    return wanted < static_cast<double> (maxOutputLength) ? static_cast<uint32_t> (wanted) : maxOutputLength;
}

void SamplerateConverter::convert (double inputRate, double outputRate, const float* const* input, float* const* output,
                                   uint32_t inputLength, uint32_t maxOutputLength, uint32_t& outputLength, int numChannels)
{
    outputLength = convertedLength (inputRate, outputRate, inputLength, maxOutputLength);
    const int channels = std::clamp (numChannels, 1, maxChannels);
    if (outputLength == 0)
        return;
    if (inputRate == outputRate)
    {
        for (int c = 0; c < channels; ++c)
            std::copy (input[c], input[c] + outputLength, output[c]);
        return;
    }

    // Going up, minimum phase behind a lead-in, aligned on the onset; going down, linear phase as
    // the library aligns it (see the header).
    const bool up = outputRate > inputRate;
    const auto leadIn = up ? static_cast<size_t> (std::ceil (leadInLowerRateSamples)) : 0;
    const size_t skip = up ? onsetOf (inputRate, outputRate, leadIn) : 0;
    const size_t produced = run (inputRate, outputRate, input, inputLength, leadIn, skip, output, outputLength, channels);
    // The library may end a sample short of the rounded-up length (or write nothing when memory
    // is short).
    fillSilence (output, channels, static_cast<uint32_t> (produced), outputLength);
}
