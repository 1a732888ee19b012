#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Delays the reverb's wet input by a whole number of samples (0 ... maxSeconds at the prepared
// rate), so the reverberation starts later while the dry path and the reported latency stay as
// they are.
//
// A new delay comes in by a crossfade from the old tap to the new one over crossfadeSeconds
// (raised-cosine gains that sum to one), never by moving the read position, which would glide
// the pitch and, for a jump, click. A delay that changes during a fade waits for the fade's end,
// then fades from there to the latest value: a moving knob gives a chain of short fades, and
// only two taps are ever read. That is enough: what the fade hides is smeared by the IR anyway.
// Delay before the convolution rather than after it, so the tail of earlier input rings on
// through a change.
//
// Threads: prepare and release on the prepare thread while nothing processes; process on the
// audio thread (no allocation, no lock).
class PreDelay
{
public:
    static constexpr float maxMilliseconds = 250.0f;
    static constexpr double crossfadeSeconds = 0.02;

    // round(milliseconds * sampleRate / 1000) for milliseconds clamped to 0 ... maxMilliseconds.
    static uint32_t samplesFor (float milliseconds, double sampleRate) noexcept;

    // Allocates the delay lines for maxMilliseconds at sampleRate, silent, starting settled at
    // `delay` samples.
    void prepare (double sampleRate, int numChannels, uint32_t delay);
    void release();

    // Delays numSamples samples of each channel in place, heading for targetDelay (at most the
    // prepared maximum).
    void process (float* const* channels, uint32_t numSamples, uint32_t targetDelay) noexcept;
    // Silent samples processed in a row after which every sample of the lines is zero (the
    // lines' length).
    uint32_t getSilenceSpan() const noexcept { return lineLength; }
    // While the lines hold only zeros: moves on by numSamples of silence exactly as process would
    // (position, fades; the output would be zeros) without touching a sample.
    void skipSilence (uint32_t numSamples, uint32_t targetDelay) noexcept;

    uint32_t getCurrentDelay() const noexcept { return currentDelay; }
    size_t getAllocatedBytes() const noexcept
    {
        return (lines[0].capacity() + lines[1].capacity() + fadeInGains.capacity()) * sizeof (float);
    }

private:
    int numChannels = 0;
    uint32_t lineLength = 0;  // the longest delay plus the sample being written
    uint32_t writePosition = 0;
    std::array<std::vector<float>, 2> lines;
    // The fade-in gains of a crossfade, made at prepare (the fade-out gain is one minus them).
    std::vector<float> fadeInGains;
    uint32_t currentDelay = 0;
    uint32_t nextDelay = 0;  // the delay being faded to; equal to currentDelay outside a fade
    uint32_t fadePosition = 0;
};
