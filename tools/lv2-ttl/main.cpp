// ostrafen-lv2-ttl DSP.ttl
//
// Run by the build after the framework has written the LV2 bundle's description: gives the
// IR Index parameter its six venues as scale points (values 1 ... 6, labels the catalogue's
// names) and the maintainer's address a mailto: IRI. Fails, and so fails the build, when the
// description is not in the expected shape.

#include "Lv2TtlRewrite.h"
#include "ToolOptions.h"

#include "plugin/OstrafenParameters.h"
#include "reverb/IrCatalogue.h"

#include <iostream>

int main (int argc, char** argv)
{
    const ToolOptions::OptionTable optionTable { "ostrafen-lv2-ttl",
                                                 "usage: ostrafen-lv2-ttl DSP.ttl\n"
                                                 "Gives the LV2 description's IR Index parameter the venues as scale points, in place.\n",
                                                 {},
                                                 {},
                                                 1 };
    const auto parsed = ToolOptions::parse (argc, argv, optionTable);
    if (! parsed.line)
        return parsed.exitStatus;
    if (parsed.line->positionals.empty())
        return ToolOptions::refuse (optionTable, "give the description file DSP.ttl (see --help)");

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (parsed.line->positionals.front());
    const auto text = file.loadFileAsString();

    const auto catalogue = std::make_unique<IrCatalogue>();
    juce::Array<Lv2TtlRewrite::ScalePoint> points;
    // The parameter runs from 1 to the number of IRs; the processor selects entry value - 1.
    for (int k = 0; k < IrCatalogue::numEntries; ++k)
        points.add ({ k + 1, juce::String ((*catalogue)[k].name) });

    juce::String error;
    const auto rewritten = Lv2TtlRewrite::rewriteEnumeration (text, OstrafenParameters::irIndexId, points, error);
    if (! rewritten)
    {
        std::cerr << file.getFullPathName() << ": " << error << "\n";
        return 1;
    }

    if (! file.replaceWithText (Lv2TtlRewrite::addMailtoScheme (*rewritten), false, false, "\n"))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
