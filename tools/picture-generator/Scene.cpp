/*
 * Builds the camera's projected shapes and the shared fill helpers. Each wall, floor or arch is
 * given in world coordinates, every corner goes through Camera::project, and the resulting Path is
 * filled either by the caller or by one of the gradient helpers. quad joins four projected corners
 * in the given order, and the arches trace a 33-point half circle between two straight jambs.
 * Noise changes its own state on every call, so its sequence depends on both the seed and the
 * order of the calls.
 */
#include "Scene.h"

namespace Scene
{
    juce::Path Camera::sideRect (float x, float y0, float y1, float z0, float z1) const
    {
        return quad (project (x, y0, z0), project (x, y0, z1), project (x, y1, z1), project (x, y1, z0));
    }

    juce::Path Camera::flatRect (float y, float x0, float x1, float z0, float z1) const
    {
        return quad (project (x0, y, z0), project (x1, y, z0), project (x1, y, z1), project (x0, y, z1));
    }

    juce::Path Camera::frontRect (float z, float x0, float x1, float y0, float y1) const
    {
        return quad (project (x0, y0, z), project (x1, y0, z), project (x1, y1, z), project (x0, y1, z));
    }

    juce::Path Camera::frontArch (float z, float cx, float halfWidth, float ySpring, float yBase) const
    {
        juce::Path p;
        p.startNewSubPath (project (cx - halfWidth, yBase, z));
        // The angle runs 0 ... pi in 32 steps. At a = 0 the point is (cx - halfWidth, ySpring), at
        // pi/2 it is the crown (cx, ySpring - halfWidth), because y grows downwards, and at pi it
        // is (cx + halfWidth, ySpring).
        for (int i = 0; i <= 32; ++i)
        {
            const auto a = juce::MathConstants<float>::pi * static_cast<float> (i) / 32.0f;
            p.lineTo (project (cx - halfWidth * std::cos (a), ySpring - halfWidth * std::sin (a), z));
        }
        p.lineTo (project (cx + halfWidth, yBase, z));
        p.closeSubPath();
        return p;
    }

    juce::Path Camera::sideArch (float x, float zCentre, float halfSpan, float ySpring, float yBase) const
    {
        juce::Path p;
        p.startNewSubPath (project (x, yBase, zCentre - halfSpan));
        for (int i = 0; i <= 32; ++i)
        {
            const auto a = juce::MathConstants<float>::pi * static_cast<float> (i) / 32.0f;
            // The same half circle as frontArch, but lying in the plane x = const. Its span runs
            // along z from zCentre - halfSpan to zCentre + halfSpan.
            p.lineTo (project (x, ySpring - halfSpan * std::sin (a), zCentre - halfSpan * std::cos (a)));
        }
        p.lineTo (project (x, yBase, zCentre + halfSpan));
        p.closeSubPath();
        return p;
    }

    juce::Path quad (Point a, Point b, Point c, Point d)
    {
        juce::Path p;
        p.startNewSubPath (a);
        p.lineTo (b);
        p.lineTo (c);
        p.lineTo (d);
        p.closeSubPath();
        return p;
    }

    juce::Path rectPath (juce::Rectangle<float> r)
    {
        juce::Path p;
        p.addRectangle (r);
        return p;
    }

    juce::Colour mix (juce::Colour a, juce::Colour b, float amount)
    {
        return a.interpolatedWith (b, juce::jlimit (0.0f, 1.0f, amount));
    }

    juce::Colour fog (juce::Colour c, float z, float zNear, float zFar, juce::Colour haze)
    {
        // The amount is 0 at zNear and 1 at zFar. mix clamps it, so anything nearer than zNear
        // keeps c and anything beyond zFar is pure haze. zNear and zFar must differ.
        return mix (c, haze, (z - zNear) / (zFar - zNear));
    }

    void fillVertical (juce::Graphics& g, const juce::Path& p, juce::Colour top, float topY, juce::Colour bottom, float bottomY)
    {
        g.setGradientFill (juce::ColourGradient (top, 0.0f, topY, bottom, 0.0f, bottomY, false));
        g.fillPath (p);
    }

    void fillRadial (juce::Graphics& g, const juce::Path& p, juce::Colour centre, Point c, juce::Colour edge, float radius)
    {
        // The second gradient point lies radius pixels to the right of the centre, so the radial
        // gradient reaches the edge colour at that distance in every direction.
        g.setGradientFill (juce::ColourGradient (centre, c, edge, c.translated (radius, 0.0f), true));
        g.fillPath (p);
    }

    void glow (juce::Graphics& g, Point centre, float radius, juce::Colour colour)
    {
        // The colour fades to fully transparent at radius. The ellipse's bounding square of side 2
        // * radius ends exactly where the fade does.
        g.setGradientFill (juce::ColourGradient (colour, centre, colour.withAlpha (0.0f), centre.translated (radius, 0.0f), true));
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre));
    }

    float Noise::next()
    {
        // xorshift32: the same pictures on every run and every machine.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        // Keeps the top 24 bits and divides by 2^24. The result lies in [0, 1) in steps of 2^-24,
        // each of which a float holds exactly.
        return static_cast<float> (state >> 8) / static_cast<float> (1u << 24);
    }
}
