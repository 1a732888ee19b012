// The built LV2 bundle's description as an LV2 host reads it (lilv), and its Turtle syntax as
// Debian's serdi reads it.

#include "Lv2TestHost.h"

#include "plugin/OstrafenParameters.h"
#include "reverb/IrCatalogue.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <lv2/port-props/port-props.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>

namespace
{
    // These are full predicate URIs because lilv looks up statements by URI: the first gives
    // parameter and scale-point labels, the second gives scale-point values.
    constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";
    constexpr const char* rdfValue = "http://www.w3.org/1999/02/22-rdf-syntax-ns#value";

    // One expected writable parameter: its identifier, its label, and the minimum, maximum and
    // default its description must carry.
    struct ParameterCase
    {
        const char* id;
        const char* label;
        float minimum, maximum, defaultValue;
    };

    // The number of entries must equal the number of writable parameters in the description, so a
    // parameter added to the plug-in also needs a row here.
    const ParameterCase parameterCases[] {
        { OstrafenParameters::decayId, "Decay", 0.0f, 1.0f, 1.0f },
        { OstrafenParameters::colorId, "Color", -1.0f, 1.0f, 0.0f },
        { OstrafenParameters::dryWetId, "Dry/Wet", -1.0f, 1.0f, 0.0f },
        { OstrafenParameters::irIndexId, "IR Index", 1.0f, 6.0f, 1.0f },
        { OstrafenParameters::preDelayId, "Pre-delay", 0.0f, 250.0f, 0.0f },
        { OstrafenParameters::reverseId, "Reverse", 0.0f, 1.0f, 0.0f },
    };
}

TEST (Lv2Description, declaresThePluginAtItsUriWithStereoAudioAnX11EditorAndZeroLatencyReporting)
{
    Lv2TestHost host;
    ASSERT_NE (host.plugin, nullptr) << "no plug-in " << OSTRAFEN_LV2_URI << " in " << OSTRAFEN_LV2_BUNDLE_PATH;

    // Nodes returned by these lilv getters belong to the caller, hence each free after use.
    auto* name = lilv_plugin_get_name (host.plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Ostrafen");
    lilv_node_free (name);
    auto* email = lilv_plugin_get_author_email (host.plugin);
    ASSERT_NE (email, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (email), "mailto:support@quon-devices.example");
    lilv_node_free (email);

    // These class nodes exist only for counting ports; two audio inputs and two audio outputs mean
    // stereo in and out. The trailing nullptr ends the class list.
    auto* audio = lilv_new_uri (host.world, LV2_CORE__AudioPort);
    auto* input = lilv_new_uri (host.world, LV2_CORE__InputPort);
    auto* output = lilv_new_uri (host.world, LV2_CORE__OutputPort);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (host.plugin, audio, input, nullptr), 2u);
    EXPECT_EQ (lilv_plugin_get_num_ports_of_class (host.plugin, audio, output, nullptr), 2u);
    lilv_node_free (audio);
    lilv_node_free (input);
    lilv_node_free (output);

    // This checks only that some port is designated to report latency, not the value it reports.
    EXPECT_TRUE (lilv_plugin_has_latency (host.plugin));

    auto* uis = lilv_plugin_get_uis (host.plugin);
    // There must be exactly one UI. The ui pointer belongs to the collection, so only the
    // collection is freed.
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    auto* x11 = lilv_new_uri (host.world, LV2_UI__X11UI);
    EXPECT_TRUE (lilv_ui_is_a (ui, x11));
    lilv_node_free (x11);
    lilv_uis_free (uis);
}

TEST (Lv2Description, listsTheParametersWithTheirLabelsRangesAndDefaults)
{
    Lv2TestHost host;
    ASSERT_NE (host.plugin, nullptr);

    const auto writable = host.objects (OSTRAFEN_LV2_URI, LV2_PATCH__writable);
    // Comparing counts catches a parameter the description adds or drops, even when every listed
    // one matches.
    EXPECT_EQ (writable.size(), std::size (parameterCases));

    for (const auto& c : parameterCases)
    {
        SCOPED_TRACE (c.id);
        const auto uri = Lv2TestHost::parameterUri (c.id);
        EXPECT_NE (std::find (writable.begin(), writable.end(), uri), writable.end());
        // The label is compared as a one-element vector, so a second label also fails.
        EXPECT_EQ (host.objects (uri, rdfsLabel), std::vector<std::string> { c.label });
        EXPECT_FLOAT_EQ (host.floatObject (uri, LV2_CORE__minimum), c.minimum);
        EXPECT_FLOAT_EQ (host.floatObject (uri, LV2_CORE__maximum), c.maximum);
        EXPECT_FLOAT_EQ (host.floatObject (uri, LV2_CORE__default), c.defaultValue);
    }
}

TEST (Lv2Description, offersTheSixVenuesAsTheIrIndexScalePoints)
{
    Lv2TestHost host;
    ASSERT_NE (host.plugin, nullptr);
    const auto uri = Lv2TestHost::parameterUri (OstrafenParameters::irIndexId);

    const auto properties = host.objects (uri, LV2_CORE__portProperty);
    // The enumeration and integer properties must both be present; any other properties are
    // allowed.
    for (const char* property : { LV2_CORE__enumeration, LV2_CORE__integer })
        EXPECT_NE (std::find (properties.begin(), properties.end(), property), properties.end()) << property;

    // Scale points are blank nodes: walk them through the world's statements.
    auto* subject = lilv_new_uri (host.world, uri.c_str());
    auto* scalePoint = lilv_new_uri (host.world, LV2_CORE__scalePoint);
    auto* label = lilv_new_uri (host.world, rdfsLabel);
    auto* value = lilv_new_uri (host.world, rdfValue);
    // Labels are keyed by each point's integer value, so two points with the same value collapse
    // into one entry and the comparison with the catalogue fails.
    std::map<int, std::string> labels;
    auto* points = lilv_world_find_nodes (host.world, subject, scalePoint, nullptr);
    ASSERT_NE (points, nullptr);
    LILV_FOREACH (nodes, i, points)
    {
        const auto* point = lilv_nodes_get (points, i);
        auto* pointValue = lilv_world_get (host.world, point, value, nullptr);
        auto* pointLabel = lilv_world_get (host.world, point, label, nullptr);
        ASSERT_NE (pointValue, nullptr);
        ASSERT_NE (pointLabel, nullptr);
        // The label is copied into a std::string before its node is freed just below.
        labels[lilv_node_as_int (pointValue)] = lilv_node_as_string (pointLabel);
        lilv_node_free (pointValue);
        lilv_node_free (pointLabel);
    }
    lilv_nodes_free (points);
    for (auto* node : { subject, scalePoint, label, value })
        lilv_node_free (node);

    const auto catalogue = std::make_unique<IrCatalogue>();
    std::map<int, std::string> expected;
    // Catalogue entry k is scale point k + 1, so entry 0 is IR index 1, which matches the 1 to 6
    // range in the table.
    for (int k = 0; k < IrCatalogue::numEntries; ++k)
        expected[k + 1] = (*catalogue)[k].name;
    EXPECT_EQ (labels, expected);
}

TEST (Lv2Description, everyTurtleFileOfTheBundleParses)
{
    const juce::File bundle (OSTRAFEN_LV2_BUNDLE_PATH);
    // The search is not recursive, and there must be exactly three Turtle files, so adding or
    // removing a .ttl file changes the expected count.
    const auto files = bundle.findChildFiles (juce::File::findFiles, false, "*.ttl");
    ASSERT_EQ (files.size(), 3);
    for (const auto& file : files)
    {
        juce::ChildProcess serdi;
        // Only standard error is read. The converted triples are thrown away, and any parse errors
        // end up in the failure message.
        ASSERT_TRUE (serdi.start (juce::StringArray { "serdi", "-i", "turtle", "-o", "ntriples", file.getFullPathName() },
                                  juce::ChildProcess::wantStdErr));
        const auto errors = serdi.readAllProcessOutput();
        serdi.waitForProcessToFinish (60000);
        EXPECT_EQ (serdi.getExitCode(), 0u) << file.getFileName() << ": " << errors;
    }
}

TEST (Lv2Description, theLibraryExportsOnlyTheLv2EntryPoints)
{
    // RTLD_NOW resolves every symbol at load time, so an unresolved reference fails here with
    // dlerror's text. RTLD_LOCAL keeps the library's symbols out of the global namespace.
    auto* library = dlopen (OSTRAFEN_LV2_BUNDLE_PATH "/libOstrafen.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    // Both the plug-in descriptor and the UI descriptor must be exported.
    EXPECT_NE (dlsym (library, "lv2_descriptor"), nullptr);
    EXPECT_NE (dlsym (library, "lv2ui_descriptor"), nullptr);
    // Our FFT library and framework code stay inside, so no other copy can stand in for them.
    for (const char* hidden : { "pffft_new_setup", "pffft_transform", "_ZN10BinaryData16getNamedResourceEPKcRi" })
        EXPECT_EQ (dlsym (library, hidden), nullptr) << hidden;
    dlclose (library);
}
