#pragma once

#include "reverb/FilterBiquad.h"
#include "reverb/ReverbCurves.h"

#include <array>
#include <cstdint>

// Shapes a prepared (rate-converted) IR by decay and colour: a fade-out envelope that keeps the
// decay curve's fraction of the IR, then a Butterworth low-pass and high-pass at the colour's
// cutoffs. Decay and cutoffs move towards their targets by one smoothing step per rebuild, so
// that a parameter sweep reaches the IR as a series of small changes.
//
// Threads: prepare on the prepare thread while the updater is stopped; everything else on the
// reverb's updater thread only. It owns its smoothing state and filters; the curves are shared
// read-only.
class IrShaper
{
public:
    // Length of the smoothing's time constant in rebuilds of 16,384 samples at the host rate.
    static constexpr float smoothingBlockLength = 16384.0f;

    explicit IrShaper (const ReverbCurves& curvesToUse) : curves (curvesToUse) {}

    // The most channels shape takes (a true-stereo IR's four paths).
    static constexpr int maxChannels = 4;

    // Starts settled at the targets of (decay, color): the first shape uses them exactly.
    void prepare (double sampleRate, float decay, float color);

    // One smoothing step towards the targets of (decay, color). Returns false, changing nothing,
    // when the step would leave decay and both cutoffs exactly as they are, so that a rebuild
    // would reproduce the previous one. Values close enough to their targets snap onto them, so
    // this always ends after finitely many steps.
    bool advance (float decay, float color);

    // Writes the IR source[c][i] * sourceGain (i < length, c < numChannels, 1 ... maxChannels),
    // shaped by the current decay and cutoffs (every channel alike), into destination, with
    // subnormal results set to zero, and
    // zeroes destination from length up to bufferLength. Reversed: the shaped IR is then played
    // backwards from the end of its audible part (see reverseAudiblePart), so that Decay and
    // Color act on what is reversed as on the forward IR, and a shorter decay gives a shorter
    // swell into the onset.
    void shape (const float* const* source, int numChannels, float sourceGain, uint32_t length, float* const* destination,
                uint32_t bufferLength, bool reversed = false);

    // Reverses the first audible samples of each channel in place (up to the last sample of any
    // channel above audibleFloor times the IR's peak) and zeroes the rest of length: the reversed
    // IR starts with what was its last audible sound instead of the silence after it.
    static void reverseAudiblePart (float* const* channels, int numChannels, uint32_t length);
    static constexpr float audibleFloor = 1e-4f;  // -80 dB

    float getSmoothedDecay() const noexcept { return smoothedDecay; }
    float getLowpassCutoff() const noexcept { return lowpassCutoff; }
    float getHighpassCutoff() const noexcept { return highpassCutoff; }

private:
    float decayTarget (float decay) const;
    float lowpassTarget (float color) const;
    float highpassTarget (float color) const;
    float smooth (float current, float target) const;

    const ReverbCurves& curves;
    float sampleRate = 48000.0f;
    float smoothing = 0.0f;
    float smoothedDecay = 1.0f;
    float lowpassCutoff = 20000.0f;
    float highpassCutoff = 20.0f;
    std::array<FilterBiquad, maxChannels> lowpassFilters {};
    std::array<FilterBiquad, maxChannels> highpassFilters {};
};
