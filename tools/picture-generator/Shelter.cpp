// IR 5: an air-raid shelter: a narrow tunnel under a brick vault, dug into the hillside and
// lit by bare bulbs on a cable.

#include "Scene.h"
#include "Venues.h"

using namespace Scene;

namespace
{
    const juce::Colour brick (0xffb0603a);
    const juce::Colour mortar (0xffd8c8a8);
    const juce::Colour darkness (0xff140c08);

    constexpr float halfWidth = 1.0f, floorY = 1.0f, springY = -0.3f, zNear = 0.33f, zFar = 14.0f;

    // The tunnel's cross-section: straight walls up to springY, then a half-circle vault.
    Point section (const Camera& cam, float u, float z)
    {
        // u runs 0 ... 1 from the left foot over the crown to the right foot.
        const auto wall = floorY - springY;
        const auto arc = juce::MathConstants<float>::pi * halfWidth;
        const auto total = 2.0f * wall + arc;
        const auto s = u * total;
        if (s < wall)
            return cam.project (-halfWidth, floorY - s, z);
        if (s > wall + arc)
            return cam.project (halfWidth, springY + (s - wall - arc), z);
        const auto a = (s - wall) / halfWidth;
        return cam.project (-halfWidth * std::cos (a), springY - halfWidth * std::sin (a), z);
    }

    juce::Colour lit (juce::Colour c, float z)
    {
        // Light falls off into the depth of the tunnel, with a brighter pool under each bulb.
        const auto pool = 0.5f + 0.5f * std::cos (z * juce::MathConstants<float>::twoPi / 2.5f);
        return mix (c.darker (0.6f - 0.4f * pool), darkness, (z - zNear) / (zFar - zNear) * 1.2f);
    }

    void drawVault (juce::Graphics& g, const Camera& cam)
    {
        Noise noise (307u);
        const float course = 0.1f, brickLength = 0.24f;
        const int rows = 48;
        for (float z = zFar; z > zNear; z -= brickLength)
        {
            for (int r = 0; r < rows; ++r)
            {
                const auto u0 = static_cast<float> (r) / static_cast<float> (rows);
                const auto u1 = static_cast<float> (r + 1) / static_cast<float> (rows);
                const auto shift = (r % 2 == 0) ? 0.0f : brickLength * 0.5f;
                const auto z0 = juce::jmax (zNear, z - brickLength + shift), z1 = juce::jmax (zNear, z + shift);
                if (z1 <= z0)
                    continue;
                const auto tone = brick.withMultipliedBrightness (noise.between (0.8f, 1.15f));
                g.setColour (lit (mortar, z));
                g.fillPath (quad (section (cam, u0, z0), section (cam, u1, z0), section (cam, u1, z1), section (cam, u0, z1)));
                const auto inset = (u1 - u0) * 0.12f;
                g.setColour (lit (tone, z));
                g.fillPath (quad (section (cam, u0 + inset, z0 + course * 0.15f), section (cam, u1 - inset, z0 + course * 0.15f),
                                  section (cam, u1 - inset, z1 - course * 0.15f), section (cam, u0 + inset, z1 - course * 0.15f)));
            }
        }
    }

    void drawFloorAndFittings (juce::Graphics& g, const Camera& cam)
    {
        // Packed earth floor.
        for (float z = zFar; z > zNear; z -= 0.25f)
        {
            g.setColour (lit (juce::Colour (0xff7a6048), z));
            g.fillPath (cam.flatRect (floorY, -halfWidth, halfWidth, z - 0.25f, z));
        }

        // The cable along the crown with a bulb every 2.5 units of depth.
        g.setColour (juce::Colour (0xff101010));
        g.drawLine ({ cam.project (0.2f, springY - halfWidth * 0.92f, zNear), cam.project (0.2f, springY - halfWidth * 0.92f, zFar) },
                    1.5f);
        for (float z = zFar - 1.0f; z > zNear + 0.3f; z -= 2.5f)
        {
            const auto bulb = cam.project (0.2f, springY - halfWidth * 0.75f, z);
            const auto s = cam.scale (z);
            glow (g, bulb, s * 1.3f, juce::Colour (0x90ffc870).withMultipliedAlpha (1.0f - (z - zNear) / zFar * 0.6f));
            g.setColour (juce::Colour (0xff101010));
            g.drawLine (bulb.x, bulb.y - s * 0.17f, bulb.x, bulb.y - s * 0.05f, 1.0f);
            g.setColour (juce::Colour (0xfffff4c8));
            g.fillEllipse (bulb.x - s * 0.05f, bulb.y - s * 0.06f, s * 0.1f, s * 0.12f);
        }
    }
}

namespace Venues
{
    void drawShelter (juce::Graphics& g)
    {
        g.fillAll (darkness);
        const Camera cam { 350.0f, 140.0f, 150.0f };
        drawVault (g, cam);
        drawFloorAndFittings (g, cam);
    }
}
