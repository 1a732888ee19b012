#pragma once

#include <cstdint>

// The dry and wet gains on their way to the targets the Dry/Wet knob sets: linear inside
// 16-sample segments, one exponential smoothing step per segment (a 5 s time constant's worth of
// steps at the rate), so that a knob move never clicks. A target reached stays exact.
//
// apply scales the input into the dry and the wet path; advance moves the ramp on by a number of
// samples exactly as apply would, without a sample: a silent stretch (where both paths are zeros
// whatever the gains) need not be scaled, and what follows it is scaled as if it had been.
//
// Threads: prepare on the prepare thread while nothing processes; apply and advance on the audio
// thread (no allocation, no lock).
class GainRamp
{
public:
    static constexpr uint32_t segmentLength = 16;

    // Starts settled at the targets.
    void prepare (double sampleRate, float dryTarget, float wetTarget) noexcept;

    // dry[c][j] = dry gain * x and wet[c][j] = wet gain * x for x = input[c][j], with
    // non-finite x taken as 0 (they enter neither path); numChannels 1 or 2.
    void apply (const float* const* input, float* const* dry, float* const* wet, int numChannels, uint32_t numSamples, float dryTarget,
                float wetTarget) noexcept;
    void advance (uint32_t numSamples, float dryTarget, float wetTarget) noexcept;

private:
    friend struct ConvolutionReverbTestAccess;

    void startSegment (float dryTarget, float wetTarget) noexcept;
    void endSample() noexcept;

    float smoothing = 0.0f;
    float dryGain = 0.0f, wetGain = 0.0f;          // at the current segment's start
    float nextDryGain = 0.0f, nextWetGain = 0.0f;  // at its end
    float dryStep = 0.0f, wetStep = 0.0f;
    float dryNow = 0.0f, wetNow = 0.0f;
    uint32_t segmentPosition = 0;
};
