#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's text face: the embedded News Cycle font. Message thread only (fonts are made while
// painting or laying out controls).
namespace OstrafenFonts
{
    // A new typeface read from the embedded font data on every call; nothing is cached.
    juce::Typeface::Ptr createEmbeddedTypeface();

    // A font on the given typeface at the given height (ascent plus descent, in pixels). The font
    // keeps a reference to the typeface.
    juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height);
}
