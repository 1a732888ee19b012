#pragma once

#include <cstdint>

// Converts IR channels from one rate to another: a venue from its native rate to the session's,
// a user's IR file from its own. The library made for it (libsoxr) at its very-high quality: flat
// within 0.01 dB up to 0.913 of the lower rate's Nyquist frequency, everything above that
// frequency (images going up, aliases going down) some 150 dB down, far under the 100 dB this
// needs.
//
// Zero-latency alignment, converting up (every session above the IR's rate): the filter is
// minimum phase, so a converted sample starts where it was and rings only after it (a
// linear-phase filter rings before it too, and at an onset on the first sample that part would
// be cut: 1.4 dB lost across the band from 44.1 to 48 kHz, 2.6 dB from 48 to 96 kHz). The
// library shifts its output by its own estimate of the filter's delay, which would cut the start
// of such an onset; so convert feeds leadIn zeros first, finds where a converted impulse at the
// input's first sample starts (its first sample above onsetFraction of its peak) and discards
// the output before that. The input's samples thus land at their own times, within one output
// sample, and nothing before them is lost. The phase turns only near the top of the band.
//
// Converting down: linear phase (the library's minimum-phase filter lets aliases through at
// some -90 dB going down), aligned by the library itself, which discards its filter's delay:
// input sample n lands at output time n * outputRate / inputRate. What the filter rings before
// the first input sample is lost with that delay: an onset on the very first sample keeps only
// the half of its band-limited pulse from its peak on (some 1.4 dB lower across the band); an
// onset 20 samples in is whole.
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
