// IR 3: a ceremonial assembly hall: a gilded coffered ceiling over red walls with tall arched
// windows and portraits, rows of chairs either side of an aisle, the presidential dais ahead.

#include "Scene.h"
#include "Venues.h"

using namespace Scene;

namespace
{
    // haze is both the background and the colour passed to every fog call below.
    const juce::Colour gold (0xffd8ac48);
    const juce::Colour crimson (0xff8a2420);
    const juce::Colour haze (0xff5a2a1c);

    // Room extents: x runs from -halfWidth to halfWidth, y grows downwards (the ceiling at -2.2
    // lies above the floor at 1.4), and depth runs from zNear to zFar.
    constexpr float halfWidth = 2.6f, floorY = 1.4f, ceilingY = -2.2f, zNear = 0.7f, zFar = 7.5f;

    void drawCeiling (juce::Graphics& g, const Camera& cam)
    {
        fillVertical (g, cam.flatRect (ceilingY, -halfWidth, halfWidth, zNear, zFar), gold.darker (0.5f), 0.0f, gold.darker (0.2f), 100.0f);
        // The coffers are 0.52 square, so the 5.2 width takes exactly 10 columns; the -0.01
        // margins keep float accumulation from adding an eleventh column near x = 2.6.
        const float cell = 0.52f;
        for (float z = zNear; z < zFar - 0.01f; z += cell)
            for (float x = -halfWidth; x < halfWidth - 0.01f; x += cell)
            {
                // Each coffer is a square inset by 12% of the cell on every side, with a smaller
                // square from 28% to 72% of the cell inside it and a rosette at the centre.
                const auto inset = cell * 0.12f;
                const auto outer = cam.flatRect (ceilingY, x + inset, x + cell - inset, z + inset, z + cell - inset);
                const auto inner = cam.flatRect (ceilingY, x + cell * 0.28f, x + cell * 0.72f, z + cell * 0.28f, z + cell * 0.72f);
                // Every colour in a coffer is fogged by the coffer's near depth z, with the same
                // far limit of zFar + 3.0 that the walls use.
                g.setColour (fog (juce::Colour (0xff1c2a5a), z, zNear, zFar + 3.0f, haze));
                g.fillPath (outer);
                g.setColour (fog (crimson, z, zNear, zFar + 3.0f, haze));
                g.fillPath (inner);
                g.setColour (fog (gold.brighter (0.2f), z, zNear, zFar + 3.0f, haze));
                const auto rosette = cam.project (x + cell * 0.5f, ceilingY, z + cell * 0.5f);
                const auto r = cam.scale (z + cell * 0.5f) * 0.06f;
                // The rosette is twice as wide as it is tall, centred on the projected centre of
                // the cell.
                g.fillEllipse (rosette.x - r, rosette.y - r * 0.5f, 2.0f * r, r);
            }
        // Gilded beams between the coffers.
        g.setColour (gold.withAlpha (0.85f));
        // The +0.01 margin includes x = halfWidth, giving 11 lines around the 10 columns; the
        // beams run only lengthwise.
        for (float x = -halfWidth; x <= halfWidth + 0.01f; x += 0.52f)
            g.drawLine ({ cam.project (x, ceilingY, zNear), cam.project (x, ceilingY, zFar) }, 1.5f);
    }

    void drawWall (juce::Graphics& g, const Camera& cam, float side)
    {
        // side is -1 or 1, which puts the wall at x = -halfWidth or +halfWidth.
        const float x = side * halfWidth;
        // The gradient varies only horizontally, since both of its points lie at y 0.
        g.setGradientFill (juce::ColourGradient (crimson.brighter (0.1f), cam.project (x, 0.0f, zNear).x, 0.0f,
                                                 fog (crimson, zFar, zNear, zFar + 3.0f, haze), cam.vx, 0.0f, false));
        g.fillPath (cam.sideRect (x, ceilingY, floorY, zNear, zFar));

        // Gilded frieze under the ceiling and a dado rail.
        g.setColour (gold);
        // The bands are painted over the red wall in order: a frieze 0.22 deep under the ceiling,
        // a rail from 0.55 to 0.62, then a dark panel from the rail down to the floor.
        g.fillPath (cam.sideRect (x, ceilingY, ceilingY + 0.22f, zNear, zFar));
        g.setColour (gold.darker (0.4f));
        g.fillPath (cam.sideRect (x, 0.55f, 0.62f, zNear, zFar));
        g.setColour (juce::Colour (0xff3a1a10));
        g.fillPath (cam.sideRect (x, 0.62f, floorY, zNear, zFar));

        // Tall arched windows alternating with framed portraits.
        int bay = 0;
        // Bays start 0.6 beyond zNear and repeat every 0.9 while z < 7.1: z = 1.3, 2.2 ... 6.7,
        // seven bays, with the four even ones windows and the three odd ones portraits.
        for (float z = zNear + 0.6f; z < zFar - 0.4f; z += 0.9f, ++bay)
        {
            if (bay % 2 == 0)
            {
                const auto window = cam.sideArch (x, z, 0.26f, -1.3f, 0.4f);
                fillVertical (g, window, fog (juce::Colour (0xfff8ecc8), z, zNear, zFar + 3.0f, haze), 0.0f,
                              fog (juce::Colour (0xffd8c090), z, zNear, zFar + 3.0f, haze), 200.0f);
                g.setColour (gold);
                // jmax keeps the outline at least 1.0 wide, however small the scale is at that
                // depth.
                g.strokePath (window, juce::PathStrokeType (juce::jmax (1.0f, cam.scale (z) * 0.025f)));
            }
            else
            {
                // The gilded frame is filled first, and a darker canvas, inset 0.08 at top and
                // bottom and 0.06 at the sides, is painted over it.
                const auto frame = cam.sideRect (x, -1.4f, 0.2f, z - 0.28f, z + 0.28f);
                g.setColour (gold);
                g.fillPath (frame);
                fillVertical (g, cam.sideRect (x, -1.32f, 0.12f, z - 0.22f, z + 0.22f), juce::Colour (0xff4a3a2a), 0.0f,
                              juce::Colour (0xff2a1c14), 200.0f);
                const auto face = cam.project (x, -0.75f, z);
                const auto r = cam.scale (z) * 0.07f;
                g.setColour (juce::Colour (0xffc8a080));
                g.fillEllipse (face.x - r * 0.5f, face.y - r, r, 2.0f * r);
                g.setColour (juce::Colour (0xff101010));
                g.fillPath (cam.sideRect (x, -0.55f, 0.12f, z - 0.15f, z + 0.15f));
            }
        }
    }

    void drawDais (juce::Graphics& g, const Camera& cam)
    {
        // The dais wall closes the room at zFar across its full width and height and is painted
        // before the arches and furniture that cover it.
        fillVertical (g, cam.frontRect (zFar, -halfWidth, halfWidth, ceilingY, floorY), crimson.darker (0.2f), 0.0f, crimson.darker (0.5f),
                      240.0f);
        // Three arches over the dais, the middle one with a great painting.
        for (float cx : { -1.5f, 0.0f, 1.5f })
        {
            // cx comes straight from the literal list, so the == 0.0f test picks exactly the
            // middle arch, which gets 0.7 instead of 0.5 and a lighter fill.
            const auto arch = cam.frontArch (zFar, cx, cx == 0.0f ? 0.7f : 0.5f, -0.9f, 0.5f);
            g.setColour (gold);
            g.strokePath (arch, juce::PathStrokeType (3.0f));
            // The gold outline is stroked before the fill, so the fill covers the inner half of
            // the stroke.
            fillVertical (g, arch, cx == 0.0f ? juce::Colour (0xff7a6a48) : juce::Colour (0xff3a1610), 60.0f, juce::Colour (0xff2a120c),
                          200.0f);
        }
        // Canopy, table and high-backed chairs.
        g.setColour (gold.darker (0.2f));
        // Each later block lies at a nearer depth and paints over the one before: the canopy at
        // zFar - 0.5, then the table at zFar - 0.8 and its slightly wider top band.
        g.fillPath (cam.frontRect (zFar - 0.5f, -2.0f, 2.0f, 0.5f, floorY));
        g.setColour (juce::Colour (0xff2a1a10));
        g.fillPath (cam.frontRect (zFar - 0.8f, -1.6f, 1.6f, 0.25f, 0.55f));
        g.setColour (juce::Colour (0xff5a7a4a));
        g.fillPath (cam.frontRect (zFar - 0.8f, -1.65f, 1.65f, 0.2f, 0.3f));
        // cx runs from -1.2 to 1.2 in steps of 0.4, seven chairs; the 1.21 limit keeps the last
        // one despite float drift.
        for (float cx = -1.2f; cx <= 1.21f; cx += 0.4f)
        {
            g.setColour (crimson.brighter (0.2f));
            g.fillPath (cam.frontRect (zFar - 0.6f, cx - 0.1f, cx + 0.1f, -0.35f, 0.25f));
            g.setColour (gold);
            g.fillPath (cam.frontRect (zFar - 0.6f, cx - 0.12f, cx + 0.12f, -0.4f, -0.33f));
        }
    }

    void drawChairs (juce::Graphics& g, const Camera& cam)
    {
        fillVertical (g, cam.flatRect (floorY, -halfWidth, halfWidth, zNear, zFar), juce::Colour (0xff2a1810), 100.0f,
                      juce::Colour (0xff5a3a20), 299.0f);
        // A red carpet up the middle.
        g.setColour (juce::Colour (0xff7a1a18));
        // The carpet is painted over the floor just filled, 0.35 to each side of x = 0.
        g.fillPath (cam.flatRect (floorY, -0.35f, 0.35f, zNear, zFar));

        // Rows run from far to near (z = 6.4, falling by 0.42 while above zNear, fourteen rows),
        // so nearer chairs paint over the ones behind them.
        for (float z = zFar - 1.1f; z > zNear; z -= 0.42f)
        {
            const auto s = cam.scale (z);
            for (float side : { -1.0f, 1.0f })
                for (float x = 0.55f; x < halfWidth - 0.2f; x += 0.36f)
                {
                    const auto seat = cam.project (side * x, floorY - 0.45f, z);
                    const auto w = s * 0.15f;
                    const auto tone = fog (juce::Colour (0xffb02a24), z, zNear, zFar + 2.0f, haze);
                    g.setColour (juce::Colour (0xff2a1408));
                    // The back, cushion and front edge are drawn in that order around the seat
                    // point 0.45 above the floor, all sized by the depth's scale s.
                    g.fillRect (juce::Rectangle<float> (seat.x - w, seat.y - s * 0.4f, 2.0f * w, s * 0.85f));
                    g.setColour (tone);
                    g.fillRoundedRectangle (juce::Rectangle<float> (seat.x - w * 0.8f, seat.y - s * 0.36f, 1.6f * w, s * 0.3f), s * 0.03f);
                    g.setColour (tone.darker (0.3f));
                    g.fillRect (juce::Rectangle<float> (seat.x - w * 0.9f, seat.y, 1.8f * w, s * 0.08f));
                }
        }
    }
}

namespace Venues
{
    void drawAssemblyHall (juce::Graphics& g)
    {
        // Haze fills the whole canvas first, so any gap between surfaces shows it.
        g.fillAll (haze);
        const Camera cam { 350.0f, 150.0f, 140.0f };
        drawCeiling (g, cam);
        drawDais (g, cam);
        // The walls are drawn after the ceiling and the dais, so they paint over those surfaces
        // where they meet.
        drawWall (g, cam, -1.0f);
        drawWall (g, cam, 1.0f);
        drawChairs (g, cam);
        // The glow comes last, over everything, centred on the dais wall at y -0.3.
        glow (g, cam.project (0.0f, -0.3f, zFar), 160.0f, juce::Colour (0x28ffe8c0));
    }
}
