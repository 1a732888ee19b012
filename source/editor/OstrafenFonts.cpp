/*
 * Builds the shared typeface from the font data compiled into the binary, and makes fonts of a
 * chosen height on any given typeface.
 */
#include "editor/OstrafenFonts.h"

#include "BinaryData.h"

namespace OstrafenFonts
{
    EmbeddedTypeface::EmbeddedTypeface()
        : typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::NewsCycleRegular_ttf,
                                                             static_cast<size_t> (BinaryData::NewsCycleRegular_ttfSize)))
    {}

    juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
    {
        return juce::Font (typeface).withHeight (height);
    }
}
