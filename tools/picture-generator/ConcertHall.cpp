// IR 0: a modernist concert hall seen from the stalls: the stage under its arch with the organ
// pipes above it, tiers of balconies down both sides, a stained-glass skylight overhead.

#include "Scene.h"
#include "Venues.h"

using namespace Scene;

namespace
{
    // Paints the concert hall view back to front, so each later call covers what the earlier ones
    // left. drawConcertHall fills the haze backdrop, then draws the skylight and ceiling, the
    // stage and the wall that frames it, each side wall, and the stalls. It ends with a warm glow.
    // The four helpers share only the colour constants below and the Camera passed in. Each side
    // wall seeds its own Noise, so the two walls pick their window colours from separate
    // sequences. The mosaic uses a third seed.
    const juce::Colour haze (0xff3a2418);
    const juce::Colour stone (0xffe8d6b4);
    const juce::Colour gold (0xffd4a64a);
    const juce::Colour velvet (0xff9a1e22);

    void drawSideWall (juce::Graphics& g, const Camera& cam, float side)
    {
        // side is -1 or 1, which puts the wall at x = -3 or 3. Every element below is placed by
        // scaling this x, so both walls come out as mirror images.
        const float x = 3.0f * side;
        // Wall behind the tiers, dark where the boxes open.
        fillVertical (g, cam.sideRect (x, -2.4f, 1.6f, 0.8f, 4.2f), juce::Colour (0xff4a2a1c), 0.0f, juce::Colour (0xff2a160e), 299.0f);

        // Stained-glass windows high on the wall, between slim columns.
        Noise noise (side > 0 ? 11u : 29u);
        // The steps of 0.5 give windows starting at z = 1.0, 1.5 … 3.5, six per wall. Each arch is
        // centred a quarter unit further in.
        for (float z = 1.0f; z < 4.0f; z += 0.5f)
        {
            const auto arch = cam.sideArch (x, z + 0.25f, 0.17f, -2.05f, -1.78f);
            const juce::Colour glassColours[] = { juce::Colour (0xff5fa8d8), juce::Colour (0xffe8b04a), juce::Colour (0xff7cc27a),
                                                  juce::Colour (0xffd8644a) };
            // Two separate draws pick the top and bottom colours, so a pane may fade between two
            // hues. The top colour is brightened by 0.2. The index stays inside the four entries
            // only while next() returns values below 1.
            fillVertical (g, arch, glassColours[static_cast<int> (noise.next() * 4.0f)].brighter (0.2f), 0.0f,
                          glassColours[static_cast<int> (noise.next() * 4.0f)], 120.0f);
            // The gold outline is stroked after the fill, so the leading shows on top of the
            // glass.
            g.setColour (gold.withAlpha (0.8f));
            g.strokePath (arch, juce::PathStrokeType (1.2f));
        }

        // Two tiers: a dark box opening, a cream-and-gold balcony front with balusters.
        for (float tierTop : { -0.95f, 0.1f })
        {
            // The balcony front sits at 96% of the wall's x, slightly into the room, and is 0.32
            // tall under tierTop. The y axis grows downwards, so the floor is at 1.6 and the
            // ceiling at -2.4.
            const auto front = cam.sideRect (x * 0.96f, tierTop, tierTop + 0.32f, 0.8f, 4.2f);
            // The dark box opening fills the 0.75 of wall above the front.
            fillVertical (g, cam.sideRect (x, tierTop - 0.75f, tierTop, 0.8f, 4.2f), juce::Colour (0xff1c0d08), 0.0f,
                          juce::Colour (0xff3a1a12), 299.0f);
            // Red seats glimpsed in the boxes.
            for (float z = 0.9f; z < 4.1f; z += 0.22f)
            {
                // Seats are spaced 0.22 apart in depth, each 0.14 deep. Each seat's own z goes to
                // fog with a 0.8 to 5.0 range and the haze colour.
                g.setColour (fog (velvet, z, 0.8f, 5.0f, haze));
                // At x × 0.985 the seats lie between the wall (x) and the front (x × 0.96).
                g.fillPath (cam.sideRect (x * 0.985f, tierTop - 0.22f, tierTop, z, z + 0.14f));
            }
            // The front is filled after the boxes and seats, so it is painted over them.
            fillVertical (g, front, stone, 0.0f, stone.darker (0.35f), 299.0f);
            g.setColour (gold.darker (0.3f));
            // Balusters stand every 0.09 in depth. Their width follows the depth scale but never
            // drops below 0.6 px, so distant ones stay visible.
            for (float z = 0.85f; z < 4.2f; z += 0.09f)
            {
                const auto a = cam.project (x * 0.96f, tierTop + 0.05f, z);
                const auto b = cam.project (x * 0.96f, tierTop + 0.28f, z);
                g.drawLine ({ a, b }, juce::jmax (0.6f, cam.scale (z) * 0.012f));
            }
            // A thin gold handrail, 0.05 tall, runs along the top of the front.
            g.setColour (gold);
            g.strokePath (cam.sideRect (x * 0.96f, tierTop, tierTop + 0.05f, 0.8f, 4.2f), juce::PathStrokeType (1.0f));
        }

        // Columns carrying the tiers, with flowered capitals.
        for (float z = 1.0f; z < 4.2f; z += 0.8f)
        {
            // Columns stand every 0.8 in depth, starting at z = 1.0, and run from near the ceiling
            // (-2.3) to the floor (1.6).
            const auto top = cam.project (x * 0.95f, -2.3f, z);
            const auto bottom = cam.project (x * 0.95f, 1.6f, z);
            // The half width is 8% of the scale at that depth, so nearer columns are drawn wider.
            const auto w = cam.scale (z) * 0.08f;
            juce::Path column;
            column.addRectangle (top.x - w, top.y, 2.0f * w, bottom.y - top.y);
            // Both gradient points have y = 0, so the shading runs only across the shaft, from
            // dark on the left to light on the right.
            g.setGradientFill (juce::ColourGradient (stone.darker (0.2f), top.x - w, 0.0f, stone.brighter (0.1f), top.x + w, 0.0f, false));
            g.fillPath (column);
            g.setColour (juce::Colour (0xffd86a6a));
            // Only y is taken from these projections; x stays centred on top.x. There are two
            // stacked ellipses: a wide red one and, below it, a narrower green one.
            g.fillEllipse (top.x - w * 2.0f, cam.project (0.0f, -2.25f, z).y, w * 4.0f, w * 2.0f);
            g.setColour (juce::Colour (0xff6ab06a));
            g.fillEllipse (top.x - w * 1.4f, cam.project (0.0f, -2.05f, z).y, w * 2.8f, w * 1.2f);
        }
    }

    // The ceiling is a flat plane at y = -2.4, and the skylight ellipse is drawn on that same
    // plane.
    void drawSkylight (juce::Graphics& g, const Camera& cam)
    {
        // Ceiling.
        fillVertical (g, cam.flatRect (-2.4f, -3.0f, 3.0f, 0.8f, 4.2f), juce::Colour (0xffc8a878), 0.0f, juce::Colour (0xff8a6440), 60.0f);

        // The skylight: an ellipse of stained glass, gold at the heart and blue round the rim.
        const float zc = 3.0f, rx = 2.0f, rz = 0.95f;
        // The rim ellipse is centred at depth 3.0 with half axes 2.0 across and 0.95 in depth. It
        // is sampled at 65 points; i = 64 repeats the first point before the path is closed.
        juce::Path rim;
        for (int i = 0; i <= 64; ++i)
        {
            const auto a = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 64.0f;
            const auto p = cam.project (rx * std::cos (a), -2.4f, zc + rz * std::sin (a));
            if (i == 0)
                rim.startNewSubPath (p);
            else
                rim.lineTo (p);
        }
        rim.closeSubPath();
        const auto centre = cam.project (0.0f, -2.4f, zc);
        // The radial fill runs from pale gold at the projected centre to blue at 330 px, which
        // gives the bright heart and blue rim.
        fillRadial (g, rim, juce::Colour (0xfffff0b0), centre, juce::Colour (0xff3f78c0), 330.0f);

        // This leading colour is used by both the spokes and the inner rings below.
        g.setColour (juce::Colour (0xff6a4a2a).withAlpha (0.7f));
        // 24 spokes run from the centre to evenly spaced points on the rim.
        for (int i = 0; i < 24; ++i)
        {
            const auto a = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 24.0f;
            g.drawLine ({ centre, cam.project (rx * std::cos (a), -2.4f, zc + rz * std::sin (a)) }, 1.0f);
        }
        // The inner rings scale both half axes by 35% and 65%, so they stay concentric with the
        // rim.
        for (float ring : { 0.35f, 0.65f })
        {
            juce::Path p;
            for (int i = 0; i <= 64; ++i)
            {
                const auto a = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 64.0f;
                const auto q = cam.project (ring * rx * std::cos (a), -2.4f, zc + ring * rz * std::sin (a));
                if (i == 0)
                    p.startNewSubPath (q);
                else
                    p.lineTo (q);
            }
            g.strokePath (p, juce::PathStrokeType (1.2f));
        }
        // The thick gold rim is stroked last, so it covers the ends of the spokes.
        g.setColour (gold);
        g.strokePath (rim, juce::PathStrokeType (3.0f));
    }

    // zStage is the plane of the stage front and the proscenium wall. zBack is the apse wall one
    // unit deeper.
    void drawStage (juce::Graphics& g, const Camera& cam)
    {
        const float zStage = 4.2f, zBack = 5.2f;

        // The apse behind the stage: mosaic frieze below, organ above.
        fillVertical (g, cam.frontRect (zBack, -2.2f, 2.2f, -2.4f, 1.0f), juce::Colour (0xff6a3a22), 0.0f, juce::Colour (0xff4a2616),
                      240.0f);

        // The mosaic has its own seed, separate from the two side walls.
        Noise noise (7u);
        // Tiles are laid on a 0.09 grid but filled at 92% of that, which leaves a thin dark gap
        // between them.
        const float tile = 0.09f;
        for (float y = -0.55f; y < 0.35f; y += tile)
            for (float x = -2.1f; x < 2.1f; x += tile)
            {
                const juce::Colour tones[] = { juce::Colour (0xffe8c8a0), juce::Colour (0xffd89a7a), juce::Colour (0xfff0e0c0),
                                               juce::Colour (0xffb8c8a0), juce::Colour (0xffd0b070) };
                g.setColour (tones[static_cast<int> (noise.next() * 5.0f)]);
                g.fillPath (cam.frontRect (zBack, x, x + tile * 0.92f, y, y + tile * 0.92f));
            }
        // Pale figures of the frieze.
        for (int i = -4; i <= 4; ++i)
        {
            // i runs from -4 to 4, giving nine figures from x = -1.84 to 1.84, 0.46 apart.
            const auto x = static_cast<float> (i) * 0.46f;
            const auto head = cam.project (x, -0.42f, zBack);
            const auto s = cam.scale (zBack);
            g.setColour (juce::Colour (0xfffaf0e0));
            // Every figure sits on the back wall, so one scale s sizes them all. The head is 0.1 s
            // across, and the robe widens from 0.1 s to 0.22 s over a height of 0.66 s.
            g.fillEllipse (head.x - s * 0.05f, head.y - s * 0.05f, s * 0.1f, s * 0.1f);
            juce::Path robe;
            robe.startNewSubPath (head.x - s * 0.05f, head.y + s * 0.06f);
            robe.lineTo (head.x + s * 0.05f, head.y + s * 0.06f);
            robe.lineTo (head.x + s * 0.11f, head.y + s * 0.72f);
            robe.lineTo (head.x - s * 0.11f, head.y + s * 0.72f);
            robe.closeSubPath();
            g.setColour (juce::Colour (0xfff4e6cc));
            g.fillPath (robe);
        }

        // Organ: a choir gallery and a symmetric rank of pipes.
        fillVertical (g, cam.frontRect (zBack, -1.7f, 1.7f, -0.8f, -0.6f), gold, 0.0f, gold.darker (0.4f), 200.0f);
        const int numPipes = 25;
        for (int i = 0; i < numPipes; ++i)
        {
            // numPipes / 2 is 12 in integer division, so t runs from -1 (i = 0) through 0 (i = 12)
            // to 1 (i = 24). The odd count gives a middle pipe at exactly 0.
            const auto t = static_cast<float> (i - numPipes / 2) / static_cast<float> (numPipes / 2);
            const auto x = t * 1.55f;
            // The middle pipe is tallest at 0.75 + 0.85 + 0.25 = 1.85. The outer pipes get 0.75 +
            // 0.25 × cos 9, about 0.52. The cosine term adds a ripple to the falling outline.
            const auto h = 0.75f + 0.85f * (1.0f - std::abs (t)) + 0.25f * std::cos (t * 9.0f);
            const auto top = cam.project (x - 0.05f, -0.8f - h, zBack);
            const auto bottom = cam.project (x + 0.05f, -0.8f, zBack);
            // The two corners, each shifted 0.05 sideways, span a pipe 0.1 wide from the gallery
            // top upwards.
            const juce::Rectangle<float> pipe (top, bottom);
            g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8a8a90), pipe.getX(), 0.0f, juce::Colour (0xfff4f4f8),
                                                     pipe.getCentreX(), 0.0f, true));
            // A corner radius of half the width rounds both ends of the pipe.
            g.fillRoundedRectangle (pipe, pipe.getWidth() * 0.5f);
            g.setColour (juce::Colour (0xff303038));
            // The dark ellipse near the foot forms the pipe's mouth.
            g.fillEllipse (pipe.getX() + 1.0f, pipe.getBottom() - pipe.getWidth() * 1.6f, pipe.getWidth() - 2.0f, pipe.getWidth() * 0.5f);
        }

        // Stage floor and its front.
        fillVertical (g,
                      quad (cam.project (-2.2f, 1.0f, zBack), cam.project (2.2f, 1.0f, zBack), cam.project (2.6f, 1.0f, zStage),
                            cam.project (-2.6f, 1.0f, zStage)),
                      juce::Colour (0xff8a5a30), 200.0f, juce::Colour (0xffb07840), 260.0f);
        // The stage front drops from the stage level (1.0) to the stalls floor (1.6).
        fillVertical (g, cam.frontRect (zStage, -2.6f, 2.6f, 1.0f, 1.6f), juce::Colour (0xff5a3018), 230.0f, juce::Colour (0xff3a1c0c),
                      299.0f);

        // A grand piano with its lid raised, and a ring of chairs and stands.
        const auto s = cam.scale (4.7f);
        // The piano stands at depth 4.7, between the stage front and the apse, and is sized by
        // that depth's scale s.
        const auto base = cam.project (-0.6f, 1.0f, 4.7f);
        juce::Path body;
        body.startNewSubPath (base.x - s * 0.75f, base.y - s * 0.42f);
        body.lineTo (base.x + s * 0.55f, base.y - s * 0.42f);
        // A quadratic curve rounds the tail end of the case.
        body.quadraticTo (base.x + s * 0.85f, base.y - s * 0.42f, base.x + s * 0.8f, base.y - s * 0.3f);
        body.lineTo (base.x - s * 0.75f, base.y - s * 0.3f);
        body.closeSubPath();
        juce::Path lid;
        lid.startNewSubPath (base.x - s * 0.7f, base.y - s * 0.42f);
        lid.lineTo (base.x + s * 0.45f, base.y - s * 0.95f);
        lid.lineTo (base.x + s * 0.55f, base.y - s * 0.42f);
        lid.closeSubPath();
        g.setColour (juce::Colour (0xff0c0c10));
        // The lid is filled before the body, so the body's top edge covers the lid's base.
        g.fillPath (lid);
        g.fillPath (body);
        // Three legs, each 0.3 s tall, hang from the underside at x offsets -0.68, 0.2 and 0.7 (in
        // units of s).
        for (float lx : { -0.68f, 0.2f, 0.7f })
            g.fillRect (juce::Rectangle<float> (base.x + s * lx, base.y - s * 0.3f, s * 0.05f, s * 0.3f));
        g.setColour (juce::Colour (0xff3a3a44));
        // This line traces the lid's raised edge, from its hinge end up to its peak.
        g.drawLine (base.x - s * 0.7f, base.y - s * 0.42f, base.x + s * 0.45f, base.y - s * 0.95f, 1.5f);

        for (int i = 0; i < 7; ++i)
        {
            // Seven stands run from x = 0.5 to 1.82. Odd-numbered ones sit 0.05 deeper, which
            // staggers the row.
            const auto x = 0.5f + static_cast<float> (i) * 0.22f;
            const auto p = cam.project (x, 1.0f, 4.55f + 0.05f * static_cast<float> (i % 2));
            g.setColour (juce::Colour (0xff1a1410));
            // Stands use the piano's s rather than their own depth: a pole 0.42 s tall topped with
            // a 0.12 s desk.
            g.drawLine (p.x, p.y, p.x, p.y - s * 0.42f, 1.2f);
            g.fillRect (juce::Rectangle<float> (p.x - s * 0.06f, p.y - s * 0.48f, s * 0.12f, s * 0.06f));
        }

        // The proscenium: a wide arch in the cream wall, ringed in gold, with sculpted piers.
        juce::Path wall = cam.frontRect (zStage, -3.0f, 3.0f, -2.4f, 1.0f);
        // Even-odd filling turns the added arch into a hole. Because the wall is painted after the
        // apse, organ and stage, those show through the hole.
        wall.setUsingNonZeroWinding (false);
        wall.addPath (cam.frontArch (zStage, 0.0f, 2.3f, -0.3f, 1.0f));
        fillVertical (g, wall, stone.brighter (0.1f), 0.0f, stone.darker (0.3f), 240.0f);
        g.setColour (gold);
        g.strokePath (cam.frontArch (zStage, 0.0f, 2.3f, -0.3f, 1.0f), juce::PathStrokeType (4.0f));
        g.setColour (gold.darker (0.4f));
        // A second, wider and darker ring, 2.45 instead of 2.3, outlines the gold one.
        g.strokePath (cam.frontArch (zStage, 0.0f, 2.45f, -0.3f, 1.0f), juce::PathStrokeType (1.5f));

        for (float side : { -1.0f, 1.0f })
        {
            // The piers stand at x = ±2.55, just outside the arch, rising from the stage level to
            // -1.5.
            const auto top = cam.project (side * 2.55f, -1.5f, zStage);
            const auto bottom = cam.project (side * 2.55f, 1.0f, zStage);
            const auto w = cam.scale (zStage) * 0.22f;
            juce::Path pier;
            pier.startNewSubPath (top.x - w * 0.6f, bottom.y);
            pier.lineTo (top.x - w * 0.45f, top.y + w);
            // The two quadratic curves form a rounded head that peaks 0.7 w above the pier's top
            // point. Below it the shaft tapers from 0.6 w at the foot to 0.45 w.
            pier.quadraticTo (top.x - w * 1.1f, top.y, top.x, top.y - w * 0.7f);
            pier.quadraticTo (top.x + w * 1.1f, top.y, top.x + w * 0.45f, top.y + w);
            pier.lineTo (top.x + w * 0.6f, bottom.y);
            pier.closeSubPath();
            g.setGradientFill (
                juce::ColourGradient (juce::Colour (0xfffaf2e2), top.x - w, 0.0f, juce::Colour (0xffb8a080), top.x + w, 0.0f, false));
            g.fillPath (pier);
        }
    }

    // The stalls floor lies at y = 1.6, below the stage level of 1.0.
    void drawStalls (juce::Graphics& g, const Camera& cam)
    {
        fillVertical (g, cam.flatRect (1.6f, -3.0f, 3.0f, 0.8f, 4.2f), juce::Colour (0xff5a2a1a), 230.0f, juce::Colour (0xff3a1a10),
                      299.0f);
        // Rows are drawn from the back (3.9) forward, so nearer rows overlap the ones behind.
        for (float z = 3.9f; z > 0.9f; z -= 0.28f)
        {
            const auto s = cam.scale (z);
            for (float side : { -1.0f, 1.0f })
            {
                const auto a = cam.project (side * 0.35f, 1.6f, z);
                const auto b = cam.project (side * 2.9f, 1.6f, z);
                // A central aisle is left between x = ±0.35. jmin and abs keep the width positive
                // on the left side, where b.x lies left of a.x.
                juce::Rectangle<float> row (juce::jmin (a.x, b.x), a.y - s * 0.32f, std::abs (b.x - a.x), s * 0.32f);
                g.setColour (fog (velvet, z, 0.8f, 6.0f, haze));
                g.fillRoundedRectangle (row, s * 0.06f);
                g.setColour (fog (velvet.brighter (0.4f), z, 0.8f, 6.0f, haze));
                // removeFromTop takes the top 0.04 s of the row for a lighter back edge.
                g.fillRect (row.removeFromTop (s * 0.04f));
            }
        }
    }
}

namespace Venues
{
    // The call order is the painting order: ceiling and stage first, then the walls and stalls
    // over them.
    void drawConcertHall (juce::Graphics& g)
    {
        // The haze fill shows wherever no later shape reaches, and it is also the colour the fog
        // calls blend towards.
        g.fillAll (haze);
        const Camera cam { 350.0f, 168.0f, 170.0f };
        drawSkylight (g, cam);
        drawStage (g, cam);
        drawSideWall (g, cam, -1.0f);
        drawSideWall (g, cam, 1.0f);
        drawStalls (g, cam);

        // Warm light from the skylight.
        glow (g, { 350.0f, 20.0f }, 260.0f, juce::Colour (0x30fff0c0));
    }
}
