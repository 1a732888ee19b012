/*
 * Implements the pre-delay as one circular line per channel, all sharing one write position.
 * process writes each input sample and reads back either the current tap or a crossfade of the
 * current and next tap. skipSilence steps the same position and fade state (currentDelay,
 * nextDelay, fadePosition) without touching samples.
 */
#include "reverb/PreDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double halfPi = 1.57079632679489661923;
}

uint32_t PreDelay::samplesFor (float milliseconds, double sampleRate) noexcept
{
    const double clamped =
        std::isnan (milliseconds) ? 0.0 : std::clamp (static_cast<double> (milliseconds), 0.0, static_cast<double> (maxMilliseconds));
    return static_cast<uint32_t> (std::lround (clamped * sampleRate / 1000.0));
}

void PreDelay::prepare (double sampleRate, int newNumChannels, uint32_t delay)
{
    numChannels = std::clamp (newNumChannels, 1, 2);
    const uint32_t longest = samplesFor (maxMilliseconds, sampleRate);
    // One extra slot is needed because the sample just written is read back at delay 0, and a
    // delay of longest needs that many older samples besides.
    lineLength = longest + 1;
    for (auto& line : lines)
        line.assign (lineLength, 0.0f);
    writePosition = 0;
    currentDelay = nextDelay = std::min (delay, longest);
    fadePosition = 0;

    // This is 960 samples at 48 kHz; it is at least one so every fade ends.
    const auto fadeLength = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (crossfadeSeconds * sampleRate)));
    fadeInGains.resize (fadeLength);
    for (uint32_t i = 0; i < fadeLength; ++i)
    {
        // Gains run from just above 0 to exactly 1 at the last step, so a fade ends entirely on
        // the new tap. The fade-out gain 1 - sin² is cos², so the two sum to one.
        const double s = std::sin (halfPi * (i + 1) / fadeLength);
        fadeInGains[i] = static_cast<float> (s * s);
    }
}

void PreDelay::release()
{
    // Swapping with an empty vector frees the memory; lineLength 0 then makes process and
    // skipSilence return at once.
    for (auto& line : lines)
        std::vector<float>().swap (line);
    std::vector<float>().swap (fadeInGains);
    lineLength = 0;
}

void PreDelay::process (float* const* channels, uint32_t numSamples, uint32_t targetDelay) noexcept
{
    if (lineLength == 0)
        return;
    targetDelay = std::min (targetDelay, lineLength - 1);
    const auto fadeLength = static_cast<uint32_t> (fadeInGains.size());

    for (uint32_t j = 0; j < numSamples; ++j)
    {
        if (nextDelay == currentDelay && targetDelay != currentDelay)
        {
            nextDelay = targetDelay;
            fadePosition = 0;
        }

        // Wraps without a modulo: lineLength 12001, writePosition 5 and delay 100 read index 5 +
        // 12001 - 100 = 11906. Writing before reading lets delay 0 pass the input straight
        // through.
        const uint32_t from = writePosition + (writePosition < currentDelay ? lineLength : 0) - currentDelay;
        if (nextDelay == currentDelay)
        {
            for (int c = 0; c < numChannels; ++c)
            {
                auto& line = lines[(size_t) c];
                line[writePosition] = channels[c][j];
                channels[c][j] = line[from];
            }
        }
        else
        {
            const uint32_t to = writePosition + (writePosition < nextDelay ? lineLength : 0) - nextDelay;
            const float in = fadeInGains[fadePosition];
            for (int c = 0; c < numChannels; ++c)
            {
                auto& line = lines[(size_t) c];
                line[writePosition] = channels[c][j];
                channels[c][j] = (1.0f - in) * line[from] + in * line[to];
            }
            if (++fadePosition == fadeLength)
                currentDelay = nextDelay;
        }

        if (++writePosition == lineLength)
            writePosition = 0;
    }
}

void PreDelay::skipSilence (uint32_t numSamples, uint32_t targetDelay) noexcept
{
    if (lineLength == 0)
        return;
    targetDelay = std::min (targetDelay, lineLength - 1);
    const auto fadeLength = static_cast<uint32_t> (fadeInGains.size());

    // process's fade steps, a fade at a time: one that ends here may be followed by one to the target.
    for (uint32_t left = numSamples; left > 0;)
    {
        if (nextDelay == currentDelay)
        {
            if (targetDelay == currentDelay)
                break;
            nextDelay = targetDelay;
            fadePosition = 0;
        }
        const uint32_t steps = std::min (left, fadeLength - fadePosition);
        fadePosition += steps;
        left -= steps;
        if (fadePosition == fadeLength)
            currentDelay = nextDelay;
    }
    // Summed in 64 bits so a large numSamples cannot wrap before the modulo.
    writePosition = static_cast<uint32_t> ((static_cast<uint64_t> (writePosition) + numSamples) % lineLength);
}
