#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's text face: the embedded News Cycle font. Message thread only (fonts are made while
// painting or laying out controls).
namespace OstrafenFonts
{
    // The typeface read once from the embedded font data. Hold it through
    // juce::SharedResourcePointer<EmbeddedTypeface>: every holder shares one instance, made by
    // the first and freed with the last (so nothing outlives the editors that use it).
    class EmbeddedTypeface
    {
    public:
        EmbeddedTypeface();
        const juce::Typeface::Ptr& get() const { return typeface; }

    private:
        const juce::Typeface::Ptr typeface;
    };

    // A font on the given typeface at the given height (ascent plus descent, in pixels). The font
    // keeps a reference to the typeface.
    juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);
}
