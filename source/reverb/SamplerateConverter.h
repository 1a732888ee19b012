#pragma once

#include <cstdint>

// Converts IR channels from one rate to another: a venue from its native rate to the session's,
// a user's IR file from its own. The library made for it (libsoxr) at its very-high quality,
// with its linear-phase filter: flat within 0.01 dB up to 0.913 of the lower rate's Nyquist
// frequency, everything above that frequency (images going up, aliases going down) some 170 dB
// down, far under the 100 dB this needs.
//
// Zero-latency alignment: the filter is symmetric around each input sample, so its output lags
// the input by half its length. The library discards exactly that many output samples at the
// start (its delay compensation, which convert relies on and the tests pin), so input sample n
// lands at output time n * outputRate / inputRate, and an IR's onset stays where it is. What the
// filter rings before the first input sample is lost with them: an onset at the very first
// sample keeps only the half of its band-limited pulse from its peak on (a single-sample IR at
// sample 0 plays some 1.4 dB lower, evenly across the band); an onset 20 samples in is whole.
//
// Threads: runs on the reverb's prepare thread or its updater (and the tools' own threads), never
// on the audio thread: the library allocates its filters. It runs on the calling thread (one
// thread asked of the library) and keeps no state between calls.
namespace SamplerateConverter
{
    // Writes ceil(inputLength * outputRate / inputRate) samples per channel, at most
    // maxOutputLength, into the first numChannels (1 or 2) of output and stores that count in
    // outputLength. Equal rates copy the samples. Should the library fail to start (memory
    // short), the output is silent.
    void convert (double inputRate, double outputRate, const float* const* input, float* const* output, uint32_t inputLength,
                  uint32_t maxOutputLength, uint32_t& outputLength, int numChannels = 2);

    // The outputLength that convert reports for these arguments, without converting.
    uint32_t convertedLength (double inputRate, double outputRate, uint32_t inputLength, uint32_t maxOutputLength);
}
