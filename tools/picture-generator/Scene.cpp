#include "Scene.h"

namespace Scene
{
    juce::Path quad (juce::Point<float> a, juce::Point<float> b, juce::Point<float> c, juce::Point<float> d)
    {
        juce::Path p;
        p.startNewSubPath (a);
        p.lineTo (b);
        p.lineTo (c);
        p.lineTo (d);
        p.closeSubPath();
        return p;
    }

    juce::Colour mix (juce::Colour a, juce::Colour b, float amount)
    {
        return a.interpolatedWith (b, juce::jlimit (0.0f, 1.0f, amount));
    }

    void fillVertical (juce::Graphics& g, const juce::Path& p, juce::Colour top, float topY, juce::Colour bottom, float bottomY)
    {
        g.setGradientFill (juce::ColourGradient (top, 0.0f, topY, bottom, 0.0f, bottomY, false));
        g.fillPath (p);
    }

    float Noise::next()
    {
        // xorshift32: the same pictures on every run and every machine.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float> (state >> 8) / static_cast<float> (1u << 24);
    }
}
