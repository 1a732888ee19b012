// The build's rewriting of the framework's dsp.ttl, on small fixtures in the framework's shape.

#include "Lv2TtlRewrite.h"

#include <gtest/gtest.h>

namespace
{
    // As the framework writes a six-step integer parameter, followed by another entry.
    const juce::String frameworkEntry =
        "plug:irIndexState\n"
        "\ta lv2:Parameter ;\n"
        "\trdfs:label \"IR Index\" ;\n"
        "\tlv2:default 1 ;\n"
        "\tlv2:minimum 1 ;\n"
        "\tlv2:maximum 6\t ;\n"
        "\tlv2:portProperty lv2:enumeration ;\n"
        "\tlv2:scalePoint [\n\t\trdfs:label \"1\" ;\n\t\trdf:value 0 ;\n\t], [\n\t\trdfs:label \"2\" ;\n\t\trdf:value 1 ;\n\t] .\n"
        "\n"
        "plug:next\n\ta pg:Group .\n";

    // One label holds quotation marks, so that the rewrite's escaping is tested.
    const juce::Array<Lv2TtlRewrite::ScalePoint> points { Lv2TtlRewrite::ScalePoint { 1, "HALL \"A\"" },
                                                          Lv2TtlRewrite::ScalePoint { 2, "ROOM" } };

    // Compared with the framework's entry: the tab before the maximum's semicolon is gone,
    // lv2:integer joins lv2:enumeration, and the scale points carry the given plain values and
    // escaped labels.
    const juce::String expectedEntry = "plug:irIndexState\n"
                                       "\ta lv2:Parameter ;\n"
                                       "\trdfs:label \"IR Index\" ;\n"
                                       "\tlv2:default 1 ;\n"
                                       "\tlv2:minimum 1 ;\n"
                                       "\tlv2:maximum 6 ;\n"
                                       "\tlv2:portProperty lv2:enumeration , lv2:integer ;\n"
                                       "\tlv2:scalePoint [\n\t\trdfs:label \"HALL \\\"A\\\"\" ;\n\t\trdf:value 1 ;\n\t] , "
                                       "[\n\t\trdfs:label \"ROOM\" ;\n\t\trdf:value 2 ;\n\t] .\n"
                                       "\n"
                                       "plug:next\n\ta pg:Group .\n";
}

TEST (Lv2TtlRewrite, replacesTheScalePointsWithPlainValuesAndLabelsAndKeepsTheRest)
{
    juce::String error;
    // A prefix line ahead of the entry checks that text before it, as well as the following entry,
    // comes through untouched.
    const auto once = Lv2TtlRewrite::rewriteEnumeration ("@prefix x: <y> .\n\n" + frameworkEntry, "irIndexState", points, error);
    ASSERT_TRUE (once.has_value()) << error;
    EXPECT_EQ (*once, "@prefix x: <y> .\n\n" + expectedEntry);

    // A second run (a rebuild without a new link) changes nothing.
    const auto twice = Lv2TtlRewrite::rewriteEnumeration (*once, "irIndexState", points, error);
    // Feeding the rewritten text back in must succeed as well as leave it unchanged.
    ASSERT_TRUE (twice.has_value()) << error;
    EXPECT_EQ (*twice, *once);
}

TEST (Lv2TtlRewrite, refusesADescriptionWithoutTheEntryOrItsRange)
{
    // The first text lacks the entry. In the second the entry exists, but the only lv2:maximum
    // belongs to a different subject, so the entry's range is missing.
    for (const auto& text : { juce::String ("plug:other\n\ta lv2:Parameter .\n"),
                              juce::String ("plug:irIndexState\n\ta lv2:Parameter .\n\nplug:x\n\tlv2:maximum 1 .\n") })
    {
        juce::String error;
        EXPECT_FALSE (Lv2TtlRewrite::rewriteEnumeration (text, "irIndexState", points, error).has_value()) << text;
        // The error message must name the parameter it could not rewrite.
        EXPECT_TRUE (error.contains ("irIndexState")) << error;
    }
}

TEST (Lv2TtlRewrite, givesBareMailboxesTheMailtoSchemeOnce)
{
    // A bare address gains the scheme, and an address that already has it is left unchanged.
    EXPECT_EQ (Lv2TtlRewrite::addMailtoScheme ("\tfoaf:mbox <a@b.example> ;\n\tfoaf:mbox <mailto:c@d.example> ."),
               "\tfoaf:mbox <mailto:a@b.example> ;\n\tfoaf:mbox <mailto:c@d.example> .");
}
