// IR 2: the oval hall of a national palace: a ring of paired columns and a gallery round an
// elliptical floor, under a coffered dome that rises to a bright lantern.

#include "Scene.h"
#include "Venues.h"

#include <algorithm>
#include <vector>

using namespace Scene;

namespace
{
    const juce::Colour ivory (0xfff0e6d2);
    const juce::Colour warm (0xffd8c4a0);
    const juce::Colour haze (0xffc9b896);

    // The floor plan: an ellipse centred at depth zc with half axes a (across) and b (in depth).
    constexpr float zc = 3.0f, a = 5.5f, b = 3.4f;
    constexpr float floorY = 1.5f, corniceY = -1.5f;
    // The ring is drawn a little past its widest point so that it runs off both sides of the view.
    constexpr float tFirst = -0.6f, tLast = juce::MathConstants<float>::pi + 0.6f;

    Point onRing (const Camera& cam, float t, float y, float scale = 1.0f)
    {
        return cam.project (scale * a * std::cos (t), y, zc + scale * b * std::sin (t));
    }

    juce::Path ringBand (const Camera& cam, float y0, float y1, float scale = 1.0f)
    {
        // The far part of the ring, between heights y0 and y1.
        juce::Path p;
        for (int i = 0; i <= 64; ++i)
        {
            const auto t = tFirst + (tLast - tFirst) * static_cast<float> (i) / 64.0f;
            if (i == 0)
                p.startNewSubPath (onRing (cam, t, y0, scale));
            else
                p.lineTo (onRing (cam, t, y0, scale));
        }
        for (int i = 64; i >= 0; --i)
            p.lineTo (onRing (cam, tFirst + (tLast - tFirst) * static_cast<float> (i) / 64.0f, y1, scale));
        p.closeSubPath();
        return p;
    }

    void drawDome (juce::Graphics& g)
    {
        // Seen from inside, the dome fills the top of the view: rings of coffers round a lantern.
        const Point crown (350.0f, -30.0f);
        fillRadial (g, rectPath ({ 0.0f, 0.0f, 700.0f, 200.0f }), juce::Colour (0xfffff6dc), crown, juce::Colour (0xffb8a07a), 420.0f);

        for (int ring = 0; ring < 5; ++ring)
        {
            const auto r0 = 120.0f + static_cast<float> (ring) * 55.0f;
            const auto r1 = r0 + 42.0f;
            const int cells = 14 + ring * 4;
            for (int c = 0; c < cells; ++c)
            {
                const auto a0 = juce::MathConstants<float>::pi * (static_cast<float> (c) + 0.12f) / static_cast<float> (cells);
                const auto a1 = juce::MathConstants<float>::pi * (static_cast<float> (c) + 0.88f) / static_cast<float> (cells);
                juce::Path coffer;
                coffer.startNewSubPath (crown.x + r0 * std::cos (a0) * 1.5f, crown.y + r0 * std::sin (a0) * 0.55f);
                coffer.lineTo (crown.x + r1 * std::cos (a0) * 1.5f, crown.y + r1 * std::sin (a0) * 0.55f);
                coffer.lineTo (crown.x + r1 * std::cos (a1) * 1.5f, crown.y + r1 * std::sin (a1) * 0.55f);
                coffer.lineTo (crown.x + r0 * std::cos (a1) * 1.5f, crown.y + r0 * std::sin (a1) * 0.55f);
                coffer.closeSubPath();
                g.setColour (juce::Colour (0xffa88c62).withAlpha (0.55f));
                g.fillPath (coffer);
                g.setColour (juce::Colour (0xfffaf0d8).withAlpha (0.6f));
                g.strokePath (coffer, juce::PathStrokeType (1.0f));
            }
        }
        // The lantern's light at the crown.
        glow (g, crown.translated (0.0f, 40.0f), 150.0f, juce::Colour (0xd0fffcf0));
        g.setColour (juce::Colour (0xffe8d8b0));
        g.drawEllipse (juce::Rectangle<float> (330.0f, 60.0f).withCentre (crown.translated (0.0f, 40.0f)), 3.0f);
    }

    void drawFloor (juce::Graphics& g, const Camera& cam)
    {
        juce::Path floor;
        floor.startNewSubPath (700.0f, 299.0f);
        for (int i = 0; i <= 64; ++i)
            floor.lineTo (onRing (cam, tFirst + (tLast - tFirst) * static_cast<float> (i) / 64.0f, floorY));
        floor.lineTo (0.0f, 299.0f);
        floor.closeSubPath();
        fillVertical (g, floor, juce::Colour (0xffb89a70), 170.0f, juce::Colour (0xffe8d4b0), 299.0f);
        // Inlaid ellipses in the polished floor.
        for (float scale : { 0.75f, 0.5f, 0.25f })
        {
            juce::Path p;
            for (int i = 0; i <= 96; ++i)
            {
                const auto t = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 96.0f;
                if (i == 0)
                    p.startNewSubPath (onRing (cam, t, floorY, scale));
                else
                    p.lineTo (onRing (cam, t, floorY, scale));
            }
            g.setColour (juce::Colour (0xff8a6a48).withAlpha (0.7f));
            g.strokePath (p, juce::PathStrokeType (2.0f));
        }
    }

    void drawColonnade (juce::Graphics& g, const Camera& cam)
    {
        // Wall and gallery behind the columns, then the floor they stand on.
        fillVertical (g, ringBand (cam, corniceY - 0.7f, floorY), warm.darker (0.2f), 20.0f, warm.darker (0.45f), 200.0f);
        for (int i = 0; i < 9; ++i)
        {
            const auto t = juce::MathConstants<float>::pi * (static_cast<float> (i) + 0.5f) / 9.0f;
            if (zc + b * std::sin (t) < 3.6f)
                continue;
            const auto top = onRing (cam, t, -0.6f);
            const auto bottom = onRing (cam, t, floorY);
            const auto w = cam.scale (zc + b * std::sin (t)) * 0.4f * std::abs (std::sin (t));
            juce::Path door;
            door.addRoundedRectangle (top.x - w, top.y, 2.0f * w, bottom.y - top.y, w, w, true, true, false, false);
            g.setColour (juce::Colour (0xff4a3c2c));
            g.fillPath (door);
        }

        drawFloor (g, cam);

        // Gallery balustrade and cornice.
        fillVertical (g, ringBand (cam, corniceY - 0.15f, corniceY + 0.12f), ivory, 80.0f, warm, 120.0f);
        fillVertical (g, ringBand (cam, corniceY - 0.75f, corniceY - 0.62f), ivory, 40.0f, warm.darker (0.2f), 80.0f);
        for (int i = 0; i <= 120; ++i)
        {
            const auto t = tFirst + (tLast - tFirst) * static_cast<float> (i) / 120.0f;
            g.setColour (warm.darker (0.35f));
            g.drawLine ({ onRing (cam, t, corniceY - 0.62f), onRing (cam, t, corniceY - 0.15f) }, 1.0f);
        }

        // Paired columns round the far half of the ring, drawn from the back forwards.
        std::vector<float> angles;
        for (int i = -2; i <= 14; ++i)
            for (float offset : { -0.04f, 0.04f })
                angles.push_back (juce::MathConstants<float>::pi * static_cast<float> (i) / 12.0f + offset);
        std::sort (angles.begin(), angles.end(), [] (float x, float y) { return std::sin (x) > std::sin (y); });

        for (auto t : angles)
        {
            const auto z = zc + b * std::sin (t);
            if (z < 1.2f)
                continue;
            const auto s = cam.scale (z);
            const auto top = onRing (cam, t, corniceY + 0.12f);
            const auto bottom = onRing (cam, t, floorY);
            const auto w = s * 0.11f;
            const auto tone = fog (ivory, z, 1.0f, 10.0f, haze);
            g.setGradientFill (
                juce::ColourGradient (tone.darker (0.3f), top.x - w, 0.0f, tone.brighter (0.3f), top.x + w * 0.4f, 0.0f, false));
            g.fillRect (juce::Rectangle<float> (top.x - w, top.y, 2.0f * w, bottom.y - top.y));
            g.setColour (tone.darker (0.1f));
            g.fillRect (juce::Rectangle<float> (top.x - w * 1.5f, top.y, w * 3.0f, s * 0.14f));
            g.fillRect (juce::Rectangle<float> (bottom.x - w * 1.4f, bottom.y - s * 0.18f, w * 2.8f, s * 0.18f));
            g.setColour (tone.darker (0.4f).withAlpha (0.5f));
            for (float f : { -0.5f, 0.0f, 0.5f })
                g.drawLine (top.x + w * f, top.y + s * 0.14f, top.x + w * f, bottom.y - s * 0.18f, 0.8f);
        }
    }

}

namespace Venues
{
    void drawOvalHall (juce::Graphics& g)
    {
        g.fillAll (haze);
        const Camera cam { 350.0f, 165.0f, 170.0f };
        drawDome (g);
        drawColonnade (g, cam);
        // Daylight falling from the lantern onto the floor.
        glow (g, { 350.0f, 235.0f }, 260.0f, juce::Colour (0x30fff8e8));
    }
}
