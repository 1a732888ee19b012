#include "reverb/SamplerateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
    constexpr int maxChannels = 2;
    constexpr unsigned callingThreadOnly = 1;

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

    const soxr_io_spec_t io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec (SOXR_VHQ, SOXR_LINEAR_PHASE);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec (callingThreadOnly);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create (inputRate, outputRate, static_cast<unsigned> (channels), &error, &io, &quality, &runtime);
    if (resampler == nullptr || error != nullptr)
    {
        soxr_delete (resampler);
        fillSilence (output, channels, 0, outputLength);
        return;
    }

    // The whole input, then the end of input (null) until the filter's tail has come out or
    // outputLength is reached; the library may hand out fewer samples per call than asked.
    size_t consumed = 0, produced = 0;
    std::array<const float*, maxChannels> in {};
    std::array<float*, maxChannels> out {};
    while (produced < outputLength)
    {
        for (int c = 0; c < channels; ++c)
        {
            in[(size_t) c] = input[c] + consumed;
            out[(size_t) c] = output[c] + produced;
        }
        const bool inputLeft = consumed < inputLength;
        size_t used = 0, written = 0;
        error = soxr_process (resampler, inputLeft ? in.data() : nullptr, inputLeft ? inputLength - consumed : 0, &used, out.data(),
                              outputLength - produced, &written);
        consumed += used;
        produced += written;
        if (error != nullptr || (! inputLeft && written == 0))
            break;
    }
    soxr_delete (resampler);
    // The library may end a sample short of the rounded-up length.
    fillSilence (output, channels, static_cast<uint32_t> (produced), outputLength);
}
