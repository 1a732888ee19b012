#pragma once

#include <juce_graphics/juce_graphics.h>

// Shared pieces of the venue pictures: the canvas size, a one-point perspective camera and a few
// drawing helpers. Every drawing is deterministic: no randomness other than the seeded
// generator below.

namespace Scene
{
    constexpr int width = 700;
    constexpr int height = 408;
    constexpr int viewHeight = 299;      // rows 0 ... 298 show the venue
    constexpr int panelWidth = 211;      // columns 0 ... 210 of the lower band carry the name

    // One-point perspective: x to the right, y downwards, z away from the viewer (z > 0).
    struct Camera
    {
        float vx, vy;   // vanishing point on screen
        float focal;    // screen pixels per world unit at z = 1

        juce::Point<float> project (float x, float y, float z) const
        {
            return { vx + x * focal / z, vy + y * focal / z };
        }
    };

    juce::Path quad (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> d);
    juce::Colour mix (juce::Colour a, juce::Colour b, float amount);

    // Vertical gradient fill of a path.
    void fillVertical (juce::Graphics& g, const juce::Path& p, juce::Colour top, float topY, juce::Colour bottom, float bottomY);

    // A small deterministic pseudo-random sequence (for texture such as bricks and stone).
    struct Noise
    {
        explicit Noise (juce::uint32 seed) : state (seed) {}
        float next();   // uniform in [0, 1)
        juce::uint32 state;
    };
}
