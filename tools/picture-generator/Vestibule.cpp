// IR 1: the arcaded stone vestibule of a nineteenth-century university building: round arches
// on slender columns down both sides, a chequered floor, the grand stair at the far end.

#include "Scene.h"
#include "Venues.h"

using namespace Scene;

namespace
{
    const juce::Colour sandstone (0xffd9c3a0);
    const juce::Colour shadow (0xff5a4a38);
    const juce::Colour haze (0xffb8a588);

    // With the vestibule's camera (vanishing point row 150, focal 150), the floor at y = 1.5 lands
    // on row 525 at zNear, below the canvas, and on row 150 + 225 / 7 ≈ 182 at zFar.
    constexpr float halfWidth = 2.2f, floorY = 1.5f, ceilingY = -2.6f, zNear = 0.6f, zFar = 7.0f;
    constexpr float springY = -0.9f, bayLength = 1.1f;

    void drawFloor (juce::Graphics& g, const Camera& cam)
    {
        const float tile = 0.55f;
        // Tiles are painted from near to far, so nothing drawn later in this loop overlaps an
        // earlier tile. Every other part of the scene is painted afterwards.
        for (float z = zNear; z < zFar; z += tile)
            for (float x = -halfWidth; x < halfWidth; x += tile)
            {
                // The cast truncates towards zero, so adding 10 keeps the x index positive across
                // -2.2 ... 2.2 and the chequer never doubles up at x = 0.
                const bool dark = (static_cast<int> ((x + 10.0f) / tile) + static_cast<int> (z / tile)) % 2 == 0;
                const auto base = dark ? juce::Colour (0xff6a5a4a) : juce::Colour (0xffe6dccb);
                // Fogging towards zFar + 2 instead of zFar keeps even the farthest tiles from
                // dissolving fully into the haze.
                g.setColour (fog (base, z, zNear, zFar + 2.0f, haze));
                g.fillPath (cam.flatRect (floorY, x, x + tile, z, z + tile));
            }
    }

    // The ceiling gradient is fixed in screen rows 0 ... 120, not in depth.
    void drawVault (juce::Graphics& g, const Camera& cam)
    {
        // Barrel of the ceiling with transverse ribs at each bay.
        fillVertical (g, cam.flatRect (ceilingY, -halfWidth, halfWidth, zNear, zFar), sandstone.darker (0.35f), 0.0f,
                      sandstone.darker (0.1f), 120.0f);
        // Each rib is a deep, darker band at z followed by a thin lighter lip 0.12 units behind
        // it.
        for (float z = zNear + bayLength; z < zFar; z += bayLength)
        {
            g.setColour (fog (sandstone.darker (0.45f), z, zNear, zFar, haze));
            g.fillPath (cam.frontRect (z, -halfWidth, halfWidth, ceilingY, ceilingY + 0.18f));
            g.setColour (fog (sandstone.darker (0.2f), z, zNear, zFar, haze));
            g.fillPath (cam.frontRect (z + 0.12f, -halfWidth, halfWidth, ceilingY, ceilingY + 0.04f));
        }
    }

    // side is -1 for the left wall and +1 for the right. Every x in this function is scaled by it,
    // so both walls are mirror images.
    void drawArcade (juce::Graphics& g, const Camera& cam, float side)
    {
        const float x = side * halfWidth;

        // The wall itself; the arches are cut out of it and show the darker aisle behind.
        juce::Path wall = cam.sideRect (x, ceilingY, floorY, zNear, zFar);
        // With even-odd filling, each arch added to the wall rectangle becomes a hole, and the
        // aisle painted behind shows through it.
        wall.setUsingNonZeroWinding (false);
        // Arch centres sit at half-bay offsets. Each arch spans 2 * 0.396 = 0.792 of the 1.1 bay,
        // which leaves 0.308 for the pier on which the column stands.
        for (float z = zNear + bayLength * 0.5f; z < zFar; z += bayLength)
            wall.addPath (cam.sideArch (x, z, bayLength * 0.36f, springY, floorY));

        // Aisle behind: dim, with light from windows in the outer wall.
        fillVertical (g, cam.sideRect (x * 1.6f, ceilingY, floorY, zNear, zFar), shadow, 0.0f, shadow.darker (0.4f), 299.0f);
        // The window openings sit in the outer wall at 1.6 times the arcade's x. They are narrower
        // (half span 0.242) and rise from springY + 0.9 to a crown at springY - 0.542.
        for (float z = zNear + bayLength * 0.5f; z < zFar; z += bayLength)
        {
            g.setColour (fog (juce::Colour (0xfff4e8c8), z, zNear, zFar + 2.0f, haze).withAlpha (0.85f));
            g.fillPath (cam.sideArch (x * 1.6f, z, bayLength * 0.22f, springY - 0.3f, springY + 0.9f));
        }
        g.setColour (shadow.darker (0.2f));
        // Covers the aisle floor between the arcade line and the outer wall.
        g.fillPath (cam.flatRect (floorY, x, x * 1.6f, zNear, zFar));

        // A horizontal gradient from the wall's near edge to the vanishing point's column, so the
        // wall fogs as it recedes.
        g.setGradientFill (juce::ColourGradient (sandstone.brighter (0.1f), cam.project (x, 0.0f, zNear).x, 0.0f,
                                                 fog (sandstone, zFar, zNear, zFar, haze), cam.vx, 0.0f, false));
        g.fillPath (wall);

        // Columns between the arches, with capitals, and the arch mouldings.
        for (float z = zNear + bayLength; z < zFar; z += bayLength)
        {
            // Columns stand at whole-bay positions, between the arches. w = s * 0.09 gives a shaft
            // 0.18 world units wide, and the capital and base are wider bands at the spring line
            // and at the floor.
            const auto s = cam.scale (z);
            const auto top = cam.project (x, springY, z);
            const auto bottom = cam.project (x, floorY, z);
            const auto w = s * 0.09f;
            const auto tone = fog (sandstone.brighter (0.15f), z, zNear, zFar, haze);
            g.setGradientFill (juce::ColourGradient (tone.darker (0.25f), top.x - w, 0.0f, tone.brighter (0.2f), top.x + w, 0.0f, false));
            g.fillRect (juce::Rectangle<float> (top.x - w, top.y, 2.0f * w, bottom.y - top.y));
            g.setColour (tone.darker (0.15f));
            g.fillRect (juce::Rectangle<float> (top.x - w * 1.8f, top.y - s * 0.08f, w * 3.6f, s * 0.09f));
            g.fillRect (juce::Rectangle<float> (bottom.x - w * 1.6f, bottom.y - s * 0.1f, w * 3.2f, s * 0.1f));
        }
        // The moulding repeats the arch outline as a stroke whose width scales with depth but
        // never drops below 1 pixel.
        for (float z = zNear + bayLength * 0.5f; z < zFar; z += bayLength)
        {
            g.setColour (fog (sandstone.darker (0.3f), z, zNear, zFar, haze));
            const auto arch = cam.sideArch (x, z, bayLength * 0.36f, springY, floorY);
            g.strokePath (arch, juce::PathStrokeType (juce::jmax (1.0f, cam.scale (z) * 0.03f)));
        }

        // String course above the arcade.
        g.setColour (sandstone.darker (0.25f));
        // A band 0.1 units tall, 0.65 ... 0.75 above the spring line, along the full depth.
        g.fillPath (cam.sideRect (x, springY - 0.75f, springY - 0.65f, zNear, zFar));
    }

    void drawStair (juce::Graphics& g, const Camera& cam)
    {
        // Far wall with a great window, and the stair rising to a landing.
        fillVertical (g, cam.frontRect (zFar, -halfWidth, halfWidth, ceilingY, floorY), sandstone.darker (0.05f), 0.0f,
                      sandstone.darker (0.3f), 240.0f);
        // The window is 1.4 wide with straight jambs from y = 0 up to -1.3, so its crown sits at
        // -2.0, where the mullion below begins.
        const auto window = cam.frontArch (zFar, 0.0f, 0.7f, -1.3f, 0.0f);
        fillVertical (g, window, juce::Colour (0xfffffbe8), 40.0f, juce::Colour (0xffe8d8a8), 140.0f);
        g.setColour (sandstone.darker (0.4f));
        g.strokePath (window, juce::PathStrokeType (2.0f));
        const auto mullionTop = cam.project (0.0f, -2.0f, zFar);
        const auto mullionBottom = cam.project (0.0f, 0.0f, zFar);
        g.drawLine ({ mullionTop, mullionBottom }, 1.5f);
        // The transom lies along the window's spring line.
        g.drawLine ({ cam.project (-0.7f, -1.3f, zFar), cam.project (0.7f, -1.3f, zFar) }, 1.5f);

        const int steps = 12;
        // Painted from the top step (i = 11) down to the bottom one, so each nearer, lower step
        // covers the one behind it. Each riser is 1.5 / 12 = 0.125 high and each tread is 2.2 / 12
        // ≈ 0.183 deep, with the bottom step at zFar - 2.2.
        for (int i = steps - 1; i >= 0; --i)
        {
            const auto t = static_cast<float> (i) / static_cast<float> (steps);
            const float z = zFar - 2.2f + 2.2f * t;
            const float y = floorY - 1.5f * t;
            const float stepH = 1.5f / static_cast<float> (steps);
            g.setColour (fog (juce::Colour (0xffcfc0a4), z, zNear, zFar + 2.0f, haze));
            g.fillPath (cam.frontRect (z, -1.2f, 1.2f, y - stepH, y));
            g.setColour (fog (juce::Colour (0xffeee4d0), z, zNear, zFar + 2.0f, haze));
            g.fillPath (cam.flatRect (y - stepH, -1.2f, 1.2f, z, z + 2.2f / static_cast<float> (steps)));
        }
        // Balustrades of the stair.
        for (float side : { -1.0f, 1.0f })
        {
            g.setColour (sandstone.darker (0.35f));
            // A sloping handrail rising 1.5 units over the stair's 2.2 depth, from the foot of the
            // stair to the far wall.
            g.fillPath (quad (cam.project (side * 1.2f, floorY - 0.5f, zFar - 2.2f), cam.project (side * 1.3f, floorY - 0.5f, zFar - 2.2f),
                              cam.project (side * 1.3f, floorY - 2.0f, zFar), cam.project (side * 1.2f, floorY - 2.0f, zFar)));
            // A newel post 0.24 wide and 0.7 tall at the foot of the stair.
            g.fillPath (cam.frontRect (zFar - 2.2f, side * 1.2f - 0.12f, side * 1.2f + 0.12f, floorY - 0.7f, floorY));
        }
    }
}

namespace Venues
{
    void drawVestibule (juce::Graphics& g)
    {
        // Painter's order: floor, stair and ceiling first, then both arcade walls over their
        // edges, and a soft glow over everything near the window.
        g.fillAll (haze);
        const Camera cam { 350.0f, 150.0f, 150.0f };
        drawFloor (g, cam);
        drawStair (g, cam);
        drawVault (g, cam);
        drawArcade (g, cam, -1.0f);
        drawArcade (g, cam, 1.0f);
        glow (g, cam.project (0.0f, -0.8f, zFar), 140.0f, juce::Colour (0x40fff8e0));
    }
}
