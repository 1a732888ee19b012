/*
 * Implements the segmented ramp. startSegment takes one smoothing step from the segment's start
 * gains towards the targets to fix its end gains, and divides the difference into per-sample
 * steps. endSample adds those steps and, after 16 samples, makes the end gains the next segment's
 * start. apply and advance both start a segment whenever segmentPosition is 0, so callers may mix
 * them freely. prepare must run first to set the smoothing factor.
 */
#include "reverb/GainRamp.h"

#include <algorithm>
#include <cmath>

namespace
{
    // Smoothing factor per segment: exp(-smoothingRate / (segments per second * smoothingSeconds)).
    constexpr float smoothingRate = 2200.0f;
    constexpr float smoothingSeconds = 5.0f;
}

void GainRamp::prepare (double sampleRate, float dryTarget, float wetTarget) noexcept
{
    const auto rate = static_cast<float> (sampleRate);
    // At 48 kHz there are 3000 segments per second; times 5 that gives 15000, so smoothing =
    // exp(-2200 / 15000) ≈ 0.864 per segment.
    smoothing = std::exp (-smoothingRate / ((rate / static_cast<float> (segmentLength)) * smoothingSeconds));
    dryGain = nextDryGain = dryNow = dryTarget;
    wetGain = nextWetGain = wetNow = wetTarget;
    dryStep = wetStep = 0.0f;
    segmentPosition = 0;
}

void GainRamp::startSegment (float dryTarget, float wetTarget) noexcept
{
    const float c = smoothing;
    // Moves the start gain a fraction (1 - smoothing) of the remaining way to the target by this
    // segment's end.
    nextDryGain = c * dryGain + (dryTarget - c * dryTarget);
    nextWetGain = c * wetGain + (wetTarget - c * wetTarget);
    // When float rounding leaves the stepped gain unchanged, the end gain jumps to the target, so
    // the ramp lands exactly instead of stalling just short of it.
    if (nextDryGain == dryGain)
        nextDryGain = dryTarget;
    if (nextWetGain == wetGain)
        nextWetGain = wetTarget;
    dryStep = (nextDryGain - dryGain) / static_cast<float> (segmentLength);
    wetStep = (nextWetGain - wetGain) / static_cast<float> (segmentLength);
    dryNow = dryGain;
    wetNow = wetGain;
}

void GainRamp::endSample() noexcept
{
    dryNow += dryStep;
    wetNow += wetStep;
    if (++segmentPosition == segmentLength)
    {
        segmentPosition = 0;
        dryGain = nextDryGain;
        wetGain = nextWetGain;
    }
}

void GainRamp::apply (const float* const* input, float* const* dry, float* const* wet, int numChannels, uint32_t numSamples,
                      float dryTarget, float wetTarget) noexcept
{
    for (uint32_t j = 0; j < numSamples; ++j)
    {
        if (segmentPosition == 0)
            startSegment (dryTarget, wetTarget);
        for (int c = 0; c < numChannels; ++c)
        {
            float x = input[c][j];
            // Non-finite input becomes 0, so it reaches neither output.
            if (! std::isfinite (x))
                x = 0.0f;
            dry[c][j] = dryNow * x;
            wet[c][j] = wetNow * x;
        }
        endSample();
    }
}

void GainRamp::advance (uint32_t numSamples, float dryTarget, float wetTarget) noexcept
{
    // A segment at a time: the gains within a segment that ends here are never read again
    // (startSegment sets them afresh), so only a segment left unfinished steps them on.
    while (numSamples > 0)
    {
        if (segmentPosition == 0)
            startSegment (dryTarget, wetTarget);
        const uint32_t steps = std::min (numSamples, segmentLength - segmentPosition);
        numSamples -= steps;
        if (segmentPosition + steps == segmentLength)
        {
            segmentPosition = 0;
            dryGain = nextDryGain;
            wetGain = nextWetGain;
            continue;
        }
        // Only an unfinished segment steps the current gains, which a later apply continues from.
        for (uint32_t j = 0; j < steps; ++j)
        {
            dryNow += dryStep;
            wetNow += wetStep;
        }
        segmentPosition += steps;
    }
}
