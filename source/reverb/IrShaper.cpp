/*
 * Turns a prepared IR into the one the reverb plays. prepare settles decay and both cutoffs on
 * their targets. advance moves them one smoothing step per rebuild and reports whether anything
 * changed. shape applies the current values: source gain and a fade envelope, a freshly cleared
 * low-pass then high-pass per channel, clearing of subnormals and of the buffer tail, then
 * optional reversal.
 */
#include "reverb/IrShaper.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // The smoothing factor per rebuild: exp(-smoothingRate / (rebuilds per second * seconds)).
    constexpr float smoothingRate = 2200.0f;
    constexpr float smoothingSeconds = 80.0f;
    // A smoothed value this close to its target (relative) is set onto it.
    constexpr float snapDistance = 1e-6f;
    // The fade-out after the kept part: at most 1.5 s, at most 2.3 kept lengths, falling by e^-2.2.
    constexpr float longestFadeSeconds = 1.5f;
    constexpr float fadeToKeptRatio = 2.3f;
    constexpr float fadeExponent = 2.2f;
    // The open ends of the colour filters.
    constexpr float openLowpassCutoff = 20000.0f;
    constexpr float openHighpassCutoff = 20.0f;
}

void IrShaper::prepare (double newSampleRate, float decay, float color)
{
    sampleRate = static_cast<float> (newSampleRate);
    // Rebuilds per second are sampleRate / smoothingBlockLength, about 2.93 at 48 kHz. The
    // exponent is then 2200 / 234.4 ≈ 9.39, giving a factor of about 8.4e-5. That factor is the
    // fraction of the remaining distance each step leaves.
    smoothing = std::exp (-smoothingRate / (sampleRate * (1.0f / smoothingBlockLength) * smoothingSeconds));
    smoothedDecay = decayTarget (decay);
    lowpassCutoff = lowpassTarget (color);
    highpassCutoff = highpassTarget (color);
    for (size_t c = 0; c < maxChannels; ++c)
    {
        lowpassFilters[c].init (true);
        highpassFilters[c].init (false);
    }
}

float IrShaper::decayTarget (float decay) const
{
    return ReverbCurves::lookup (curves.decay, decay);
}

float IrShaper::lowpassTarget (float color) const
{
    // Negative colour lowers only the low-pass, reading its curve at 1 + color; positive colour
    // raises only the high-pass (below). At colour 0 the curves' ends, 20 kHz and 20 Hz, equal the
    // open values, so the two sides meet.
    return color <= 0.0f ? ReverbCurves::lookup (curves.lowpassCutoff, 1.0f + color) : openLowpassCutoff;
}

float IrShaper::highpassTarget (float color) const
{
    return color <= 0.0f ? openHighpassCutoff : ReverbCurves::lookup (curves.highpassCutoff, color);
}

float IrShaper::smooth (float current, float target) const
{
    const float next = smoothing * current + (target - smoothing * target);
    // The snap makes the approach end after finitely many steps, so advance eventually returns
    // false for unchanged settings.
    return std::abs (next - target) <= snapDistance * std::abs (target) ? target : next;
}

bool IrShaper::advance (float decay, float color)
{
    const float nextDecay = smooth (smoothedDecay, decayTarget (decay));
    const float nextLowpass = smooth (lowpassCutoff, lowpassTarget (color));
    const float nextHighpass = smooth (highpassCutoff, highpassTarget (color));
    if (nextDecay == smoothedDecay && nextLowpass == lowpassCutoff && nextHighpass == highpassCutoff)
        return false;
    smoothedDecay = nextDecay;
    lowpassCutoff = nextLowpass;
    highpassCutoff = nextHighpass;
    return true;
}

void IrShaper::shape (const float* const* source, int requestedChannels, float sourceGain, uint32_t length, float* const* destination,
                      uint32_t bufferLength, bool reversed)
{
    const int numChannels = std::clamp (requestedChannels, 1, maxChannels);
    const auto keptLength = static_cast<uint32_t> (static_cast<float> (length) * smoothedDecay);
    // fadeTime is in samples. For example, length 96000 and decay 0.5 at 48 kHz give keptLength
    // 48000 and fadeTime min(72000, 110400) = 72000. k then lets the envelope fall by e^-2.2 per
    // 72000 samples. A keptLength of 0 gives k = 0 and a silent IR.
    const float fadeTime = std::min (longestFadeSeconds * sampleRate, fadeToKeptRatio * static_cast<float> (keptLength));
    const float k = std::exp (-fadeExponent / fadeTime);

    // A one-pole envelope that stays at 1 through the kept part, then glides towards 0 with no
    // step.
    float y = 1.0f;
    for (uint32_t i = 0; i < length; ++i)
    {
        const float x = i < keptLength ? 1.0f : 0.0f;
        y = k * y + (1.0f - k) * x;
        for (int c = 0; c < numChannels; ++c)
            destination[c][i] = y * (source[c][i] * sourceGain);
    }

    for (int c = 0; c < numChannels; ++c)
    {
        const auto channel = static_cast<size_t> (c);
        lowpassFilters[channel].cutoff = lowpassCutoff;
        highpassFilters[channel].cutoff = highpassCutoff;
        for (auto* filter : { &lowpassFilters[channel], &highpassFilters[channel] })
        {
            // Cleared so each rebuild filters this IR from silence rather than carrying on from
            // the previous IR's end.
            filter->state1 = filter->state2 = 0.0;
            filter->computeCoefficientsButterworth2ndOrder (static_cast<double> (sampleRate));
            filter->processInPlace (destination[c], length);
        }
        // The faded tail reaches subnormal values, which would make every FFT that reads them
        // many times slower on a thread without flush-to-zero; they are far below hearing.
        for (uint32_t i = 0; i < length; ++i)
            if (std::abs (destination[c][i]) < std::numeric_limits<float>::min())
                destination[c][i] = 0.0f;
        if (bufferLength > length)
            std::fill (destination[c] + length, destination[c] + bufferLength, 0.0f);
    }
    // Reversal follows shaping, so the fade-out becomes a swell into the onset.
    if (reversed)
        reverseAudiblePart (destination, numChannels, length);
}

void IrShaper::reverseAudiblePart (float* const* channels, int numChannels, uint32_t length)
{
    float peak = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        for (uint32_t i = 0; i < length; ++i)
            peak = std::max (peak, std::abs (channels[c][i]));

    const float floor = audibleFloor * peak;
    uint32_t audible = 0;
    // The inner loop stops at the latest end found so far, so audible ends at the last sample
    // above the floor in any channel, and every channel is cut at the same point. An all-silent IR
    // gives 0 and is zeroed whole.
    for (int c = 0; c < numChannels; ++c)
        for (uint32_t i = length; i > audible; --i)
            if (std::abs (channels[c][i - 1]) > floor)
            {
                audible = i;
                break;
            }

    for (int c = 0; c < numChannels; ++c)
    {
        std::reverse (channels[c], channels[c] + audible);
        std::fill (channels[c] + audible, channels[c] + length, 0.0f);
    }
}
