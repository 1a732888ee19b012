#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>

// A bounded reader for the small XML text of the plug-in's state, used instead of the
// framework's parser, which recurses once per nesting level and can loop forever on some
// damaged texts. It reads elements, attributes (with the five named entities and numeric
// character references), comments, CDATA and processing instructions, and skips character data.
// It never recurses, never reads past its input and fails on anything it does not know.
// Pure function of its input; any thread.
namespace OstrafenStateXml
{
    // Deeper than the state ever nests (root and its parameter entries are two levels), yet
    // with room for a later version to add a level or two.
    inline constexpr int maxElementDepth = 4;

    // The state has five elements of at most two attributes; these bounds keep the work on any
    // text linear in its length.
    inline constexpr int maxElements = 256;
    inline constexpr int maxAttributesPerElement = 16;

    // The element tree of a complete document (one root, optional prolog), or null if the
    // text is not well-formed, not valid UTF-8, contains a NUL, nests deeper than
    // maxElementDepth or exceeds the other bounds.
    std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length);
}
