// IR 4: a radial penitentiary seen from its central watch hall: through the great arch, one
// gallery runs away with three tiers of cell doors and walkways under a skylight; the mouths
// of the neighbouring wings open to either side.

#include "Scene.h"
#include "Venues.h"

using namespace Scene;

namespace
{
    // Paints the prison view by drawing the whole gallery first, then laying the watch-hall wall
    // over it. Even-odd holes in that wall let the gallery show only through the arch. The
    // constants below fix the gallery's size and tier height, and both helpers use them, so the
    // arch always lines up with the cell walls. drawPrison calls the two helpers in that order and
    // adds a light at the far window.
    const juce::Colour plaster (0xffc8c0b0);
    const juce::Colour iron (0xff2a2e34);
    const juce::Colour haze (0xffd8d8d0);

    // The gallery spans x = ±1.6, from the floor at 1.4 up to the roof at -3.2, and runs in depth
    // from 1 to 14. The y axis grows downwards.
    constexpr float halfWidth = 1.6f, floorY = 1.4f, roofY = -3.2f, zNear = 1.0f, zFar = 14.0f;
    // With 1.2 per tier, the tier floors lie at 1.4, 0.2 and -1.0.
    constexpr float tierHeight = 1.2f;

    void drawGallery (juce::Graphics& g, const Camera& cam)
    {
        // Skylight roof: a bright strip between dark trusses.
        fillVertical (g, cam.flatRect (roofY, -halfWidth, halfWidth, zNear, zFar), juce::Colour (0xfff4f6f8), 0.0f,
                      juce::Colour (0xffd8dce0), 120.0f);
        // Trusses cross the skylight every 0.8 in depth, never thinner than 0.8 px.
        for (float z = zNear; z < zFar; z += 0.8f)
        {
            g.setColour (fog (iron, z, zNear, zFar, haze));
            g.drawLine ({ cam.project (-halfWidth, roofY, z), cam.project (halfWidth, roofY, z) },
                        juce::jmax (0.8f, cam.scale (z) * 0.03f));
        }

        // The end wall stands at zFar with an arched window, filled white, high on it.
        fillVertical (g, cam.frontRect (zFar, -halfWidth, halfWidth, roofY, floorY), haze, 0.0f, haze.darker (0.1f), 200.0f);
        const auto endWindow = cam.frontArch (zFar, 0.0f, 0.5f, -1.8f, -0.4f);
        g.setColour (juce::Colours::white);
        g.fillPath (endWindow);

        fillVertical (g, cam.flatRect (floorY, -halfWidth, halfWidth, zNear, zFar), juce::Colour (0xffa8a49a), 150.0f,
                      juce::Colour (0xff6a665e), 299.0f);

        for (float side : { -1.0f, 1.0f })
        {
            const float x = side * halfWidth;
            // The gradient runs from shaded plaster at the near edge to the haze colour at cam.vx,
            // so the walls pale towards the middle of the view.
            g.setGradientFill (
                juce::ColourGradient (plaster.darker (0.15f), cam.project (x, 0.0f, zNear).x, 0.0f, haze, cam.vx, 0.0f, false));
            // The cell walls stand at 1.45 × halfWidth = 2.32, set back behind the walkway edges
            // at ±1.6.
            g.fillPath (cam.sideRect (x * 1.45f, roofY, floorY, zNear, zFar));

            // Cell doors on each tier, set back behind the walkways.
            for (int tier = 0; tier < 3; ++tier)
            {
                const float base = floorY - static_cast<float> (tier) * tierHeight;
                // Doors repeat every 0.7 in depth. Each is 0.32 deep and 0.85 tall, with a small
                // lighter panel at about eye height.
                for (float z = zNear + 0.3f; z < zFar; z += 0.7f)
                {
                    g.setColour (fog (juce::Colour (0xff4a4038), z, zNear, zFar, haze));
                    g.fillPath (cam.sideRect (x * 1.45f, base - 0.85f, base, z, z + 0.32f));
                    g.setColour (fog (juce::Colour (0xff8a8070), z, zNear, zFar, haze));
                    g.fillPath (cam.sideRect (x * 1.45f, base - 0.7f, base - 0.6f, z + 0.1f, z + 0.22f));
                }

                // Walkway and its railing (the ground floor has none).
                if (tier > 0)
                {
                    // The walkway uses one colour, fogged at zNear, along its whole length.
                    g.setColour (fog (juce::Colour (0xff5a5650), zNear, zNear, zFar, haze));
                    // The walkway slab spans from the gallery edge at x out to the cell wall at
                    // 1.45 x.
                    g.fillPath (cam.flatRect (base, x, x * 1.45f, zNear, zFar));
                    g.setColour (iron);
                    // An edge beam, a top rail 0.55 above the walkway, and posts every 0.16 in
                    // depth make the railing. Each post is fogged by its depth.
                    g.fillPath (cam.sideRect (x, base - 0.02f, base + 0.08f, zNear, zFar));
                    g.drawLine ({ cam.project (x, base - 0.55f, zNear), cam.project (x, base - 0.55f, zFar) }, 1.4f);
                    for (float z = zNear; z < zFar; z += 0.16f)
                    {
                        g.setColour (fog (iron, z, zNear, zFar, haze));
                        g.drawLine ({ cam.project (x, base - 0.55f, z), cam.project (x, base, z) },
                                    juce::jmax (0.5f, cam.scale (z) * 0.012f));
                    }
                }
            }
        }

        // Bridges across the gallery and its safety net.
        for (float z : { 4.0f, 8.0f })
            for (int tier = 1; tier < 3; ++tier)
            {
                const float base = floorY - static_cast<float> (tier) * tierHeight;
                g.setColour (fog (juce::Colour (0xff4a4640), z, zNear, zFar, haze));
                g.fillPath (cam.frontRect (z, -halfWidth, halfWidth, base - 0.02f, base + 0.1f));
                g.setColour (fog (iron, z, zNear, zFar, haze));
                g.fillPath (cam.frontRect (z, -halfWidth, halfWidth, base - 0.55f, base - 0.5f));
            }
    }

    void drawCentralHall (juce::Graphics& g, const Camera& cam)
    {
        // The watch hall's wall, cut by the arch of the gallery ahead; the neighbouring wings
        // open obliquely at the sides.
        juce::Path wall = rectPath ({ 0.0f, 0.0f, 700.0f, 299.0f });
        // Even-odd filling makes the arch and both side openings holes in the full-canvas wall, so
        // the gallery drawn earlier shows through them.
        wall.setUsingNonZeroWinding (false);
        // The arch is as wide as the cell walls (2.32) and rises to roofY + 1.45 = -1.75.
        const auto arch = cam.frontArch (zNear, 0.0f, halfWidth * 1.45f, roofY + 1.45f, floorY);
        wall.addPath (arch);
        for (float side : { -1.0f, 1.0f })
        {
            juce::Path opening;
            // Each opening is a wedge whose outer corners lie at x = -40 or 740, beyond the 700-px
            // canvas, so it runs off the edge.
            opening.startNewSubPath (350.0f + side * 300.0f, 40.0f);
            opening.lineTo (350.0f + side * 390.0f, 0.0f);
            opening.lineTo (350.0f + side * 390.0f, 299.0f);
            opening.lineTo (350.0f + side * 300.0f, 250.0f);
            opening.closeSubPath();
            wall.addPath (opening);
        }
        fillVertical (g, wall, juce::Colour (0xffb8b0a0), 0.0f, juce::Colour (0xff8a8478), 299.0f);
        g.setColour (juce::Colour (0xff6a6458));
        g.strokePath (arch, juce::PathStrokeType (5.0f));

        for (float side : { -1.0f, 1.0f })
        {
            // Glimpses of the neighbouring wings: tiers of railings running off sideways.
            for (int tier = 0; tier < 4; ++tier)
            {
                // The four railings sit at y = 250, 188, 126 and 64, sloping outwards from the
                // edge of the opening.
                const auto y = 250.0f - static_cast<float> (tier) * 62.0f;
                g.setColour (iron);
                g.drawLine (350.0f + side * 300.0f, y - 6.0f, 350.0f + side * 390.0f, y + 8.0f, 3.0f);
                // t steps by 0.12 from 0, giving nine posts along each railing.
                for (float t = 0.0f; t < 1.0f; t += 0.12f)
                {
                    const auto px = 350.0f + side * (300.0f + 90.0f * t);
                    g.drawLine (px, y - 6.0f + 14.0f * t, px, y - 30.0f + 10.0f * t, 1.2f);
                }
            }
            // A lamp on the pier.
            const Point lamp (350.0f + side * 270.0f, 70.0f);
            glow (g, lamp, 40.0f, juce::Colour (0x60fff0c0));
            g.setColour (iron);
            g.fillRect (juce::Rectangle<float> (lamp.x - 3.0f, lamp.y - 10.0f, 6.0f, 14.0f));
        }

        // The central watch hall's floor.
        g.setColour (juce::Colour (0xff7a756a));
        // The floor band starts at the gallery floor's projected height at zNear, so it meets the
        // arch's foot, and is 40 px tall.
        g.fillRect (juce::Rectangle<float> (0.0f, cam.project (0.0f, floorY, zNear).y, 700.0f, 40.0f));
    }
}

namespace Venues
{
    void drawPrison (juce::Graphics& g)
    {
        g.fillAll (haze);
        const Camera cam { 350.0f, 150.0f, 95.0f };
        drawGallery (g, cam);
        drawCentralHall (g, cam);
        // The glow sits at the end window's height at zFar, brightening the far end of the
        // gallery.
        glow (g, cam.project (0.0f, -1.0f, zFar), 120.0f, juce::Colour (0x50ffffff));
    }
}
