/*
 * Edits LV2 Turtle text by string search rather than by parsing it. rewriteEnumeration finds one
 * parameter's entry by its subject line and keeps the entry up to its lv2:maximum line. It
 * replaces everything after that, up to the closing " .", with enumeration properties and one
 * scale point per given value and label. addMailtoScheme walks every foaf:mbox IRI and prefixes
 * mailto: where the IRI has no scheme. Both return new text.
 */
#include "Lv2TtlRewrite.h"

namespace Lv2TtlRewrite
{
    namespace
    {
        juce::String turtleString (const juce::String& text)
        {
            // Backslashes are doubled first, so the ones added for quotes and newlines are not
            // doubled again; the label a"b becomes "a\"b".
            return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n") + "\"";
        }
    }

    std::optional<juce::String> rewriteEnumeration (const juce::String& ttl, const juce::String& parameterId,
                                                    const juce::Array<ScalePoint>& points, juce::String& error)
    {
        // An entry starts with its subject on a line of its own and ends with " ." at the end of
        // a line; the range lines come first, the scale points after "lv2:maximum".
        const auto subject = "plug:" + parameterId + "\n";
        const int start = ttl.indexOf (subject);
        if (start < 0)
        {
            error = "no entry for " + parameterId;
            return std::nullopt;
        }

        // The first " .\n" after the subject closes the entry; substring (end) below keeps that
        // terminator and all that follows it.
        const int end = ttl.indexOf (start, " .\n");
        const int maximum = ttl.indexOf (start, "\tlv2:maximum ");
        // A maximum found past end belongs to a later entry, so this entry counts as having no
        // range.
        if (end < 0 || maximum < 0 || maximum > end)
        {
            error = "the entry for " + parameterId + " has no range";
            return std::nullopt;
        }

        const int maximumLineEnd = [&]
        {
            // The framework ends the maximum's line with " ;" only when scale points follow.
            const int newline = ttl.indexOf (maximum, "\n");
            const int semicolon = ttl.indexOf (maximum, ";");
            // A missing newline or semicolon falls back to end, and the earliest candidate wins:
            // "\tlv2:maximum 5 ;\n" stops before ";", trimEnd drops the space, and " ;\n" is
            // appended again below.
            const int candidates[] { newline < 0 ? end : newline, semicolon < 0 ? end : semicolon, end };
            return *std::min_element (std::begin (candidates), std::end (candidates));
        }();

        auto maximumLine = ttl.substring (maximum, maximumLineEnd).trimEnd();

        // Whatever the entry held after the maximum line, such as the old scale points, is dropped
        // here.
        juce::String entry = ttl.substring (start, maximum) + maximumLine + " ;\n" + "\tlv2:portProperty lv2:enumeration , lv2:integer ;\n"
                             + "\tlv2:scalePoint ";
        for (int i = 0; i < points.size(); ++i)
            entry << (i != 0 ? " , " : "") << "[\n"
                  << "\t\trdfs:label " << turtleString (points[i].label) << " ;\n"
                  << "\t\trdf:value " << points[i].value << " ;\n"
                  << "\t]";

        return ttl.substring (0, start) + entry + ttl.substring (end);
    }

    juce::String addMailtoScheme (const juce::String& ttl)
    {
        const juce::String key ("foaf:mbox <");
        juce::String result;
        int from = 0;
        for (int at = ttl.indexOf (key); at >= 0; at = ttl.indexOf (from, key))
        {
            const int iriStart = at + key.length();
            result << ttl.substring (from, iriStart);
            // Only the text up to the next ">" is checked: <x@y> gains the prefix, while
            // <mailto:x@y> stays as it is.
            if (! ttl.substring (iriStart, ttl.indexOf (iriStart, ">")).contains (":"))
                result << "mailto:";
            from = iriStart;
        }
        return result + ttl.substring (from);
    }
}
