#pragma once

#include <juce_graphics/juce_graphics.h>

// Shared pieces of the venue pictures: the canvas size, a one-point perspective camera and a few
// drawing helpers. Every drawing is deterministic: the only "randomness" is the seeded sequence
// below.
namespace Scene
{
    constexpr int width = 700;
    constexpr int height = 408;
    constexpr int viewHeight = 299;  // rows 0 ... 298 show the venue
    constexpr int panelWidth = 211;  // columns 0 ... 210 of the lower band carry the name

    using Point = juce::Point<float>;

    // One-point perspective: x to the right, y downwards, z away from the viewer (z > 0).
    struct Camera
    {
        float vx, vy;  // vanishing point on screen
        float focal;   // screen pixels per world unit at z = 1

        Point project (float x, float y, float z) const { return { vx + x * focal / z, vy + y * focal / z }; }
        float scale (float z) const { return focal / z; }

        // Rectangles in the planes x = const (side walls), y = const (floor, ceiling) and
        // z = const (walls facing the viewer).
        juce::Path sideRect (float x, float y0, float y1, float z0, float z1) const;
        juce::Path flatRect (float y, float x0, float x1, float z0, float z1) const;
        juce::Path frontRect (float z, float x0, float x1, float y0, float y1) const;

        // Round-headed openings: straight jambs from yBase up to ySpring, then a half circle.
        juce::Path frontArch (float z, float cx, float halfWidth, float ySpring, float yBase) const;
        juce::Path sideArch (float x, float zCentre, float halfSpan, float ySpring, float yBase) const;
    };

    juce::Path quad (Point a, Point b, Point c, Point d);
    juce::Path rectPath (juce::Rectangle<float> r);
    juce::Colour mix (juce::Colour a, juce::Colour b, float amount);

    // Colour c seen at depth z: fades towards the haze colour between zNear and zFar.
    juce::Colour fog (juce::Colour c, float z, float zNear, float zFar, juce::Colour haze);

    void fillVertical (juce::Graphics& g, const juce::Path& p, juce::Colour top, float topY, juce::Colour bottom, float bottomY);
    void fillRadial (juce::Graphics& g, const juce::Path& p, juce::Colour centre, Point c, juce::Colour edge, float radius);
    void glow (juce::Graphics& g, Point centre, float radius, juce::Colour colour);

    // A small deterministic pseudo-random sequence (for texture such as bricks, tiles and stone).
    struct Noise
    {
        explicit Noise (juce::uint32 seed) : state (seed) {}
        float next();  // uniform in [0, 1)
        float between (float low, float high) { return low + (high - low) * next(); }
        juce::uint32 state;
    };
}
