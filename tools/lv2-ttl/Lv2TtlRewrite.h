#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The framework's dsp.ttl describes a discrete parameter's scale points with normalised values
// (0, 0.2, ... 1) and the parameter's own number text as labels, while hosts send and show the
// parameter's plain values (here 1 ... 6). This rewrites one parameter's entry so that its scale
// points are the plain values with the given labels.
namespace Lv2TtlRewrite
{
    struct ScalePoint
    {
        int value;
        juce::String label;
    };

    // Returns the rewritten text, or nothing (and sets error) when the text has no entry for
    // the parameter or the entry is not in the shape this tool knows. Labels are escaped as
    // Turtle string literals.
    std::optional<juce::String> rewriteEnumeration (const juce::String& ttl, const juce::String& parameterId,
                                                    const juce::Array<ScalePoint>& points, juce::String& error);

    // The framework writes the maintainer's e-mail address as a bare IRI, which hosts read as a
    // file next to the bundle; this makes every foaf:mbox without a scheme a mailto: IRI.
    juce::String addMailtoScheme (const juce::String& ttl);
}
