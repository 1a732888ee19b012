/*
 * Runs the built LV2 bundle through lilv for the tests. The host's constructor loads the bundle
 * into its own world and looks the plug-in up. Each instance connects its audio, control and atom
 * ports to buffers it owns, then activates. A block is prepared (input audio copied, output
 * sequence reset), run, then finished (input sequence cleared, reported patch:Set values
 * gathered); keeping these as three steps lets allocations be counted around the plug-in's run
 * alone. Parameters travel as patch:Set messages queued for the next block. State goes to and from
 * Turtle text through lilv, with control port values read from the instance's own buffer.
 */
#include "Lv2TestHost.h"

#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <lv2/state/state.h>

#include <cmath>
#include <cstring>

Lv2TestHost::Lv2TestHost()
{
    world = lilv_world_new();
    // The trailing slash marks the URI as a directory, which is the form of bundle URI that lilv
    // loads.
    auto* bundle = lilv_new_file_uri (world, nullptr, OSTRAFEN_LV2_BUNDLE_PATH "/");
    lilv_world_load_bundle (world, bundle);
    lilv_node_free (bundle);

    auto* uri = lilv_new_uri (world, OSTRAFEN_LV2_URI);
    // Stays null when no plug-in in the world has this URI; the pointer belongs to the world, so
    // the URI node can be freed straight after the lookup.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);

    // Loads the plug-in's data files (dsp.ttl) into the world.
    if (plugin != nullptr)
        lilv_plugin_get_num_ports (plugin);
}

Lv2TestHost::~Lv2TestHost()
{
    // Freeing the world also ends the life of plugin, so every Lv2TestInstance made from this host
    // must be destroyed first.
    lilv_world_free (world);
}

std::vector<std::string> Lv2TestHost::objects (const std::string& subject, const std::string& predicate) const
{
    std::vector<std::string> result;
    auto* s = lilv_new_uri (world, subject.c_str());
    auto* p = lilv_new_uri (world, predicate.c_str());
    // A null object is a wildcard, so every object of the pair is found; when there is none, the
    // result stays empty.
    if (auto* nodes = lilv_world_find_nodes (world, s, p, nullptr))
    {
        LILV_FOREACH (nodes, i, nodes)
        result.emplace_back (lilv_node_as_string (lilv_nodes_get (nodes, i)));
        lilv_nodes_free (nodes);
    }
    lilv_node_free (p);
    lilv_node_free (s);
    return result;
}

float Lv2TestHost::floatObject (const std::string& subject, const std::string& predicate) const
{
    const auto found = objects (subject, predicate);
    // NaN covers both no object and several; a single object such as "0.5" becomes 0.5f, and
    // std::stof throws if the text is not a number.
    return found.size() == 1 ? std::stof (found[0]) : NAN;
}

// For example, "irIndexState" becomes OSTRAFEN_LV2_URI followed by ":irIndexState".
std::string Lv2TestHost::parameterUri (const char* parameterId)
{
    // The framework's client joins the plug-in's URI and a parameter's ID with a colon.
    return std::string (OSTRAFEN_LV2_URI) + ":" + parameterId;
}

std::string Lv2TestHost::storedChunkText (const std::string& turtle)
{
    // The framework's client stores the chunk under this key, as text in the framework's own
    // base64 form; the chunk is the framework's binary XML wrapper (magic, length, text).
    const auto key = std::string (OSTRAFEN_LV2_URI) + ":StateString";
    // Only the first occurrence of the key is used, and the value is taken to be the first quoted
    // literal after it.
    const auto at = turtle.find (key);
    if (at == std::string::npos)
        return {};
    const auto open = turtle.find ('"', at);
    const auto close = turtle.find ('"', open + 1);
    juce::MemoryBlock chunk;
    // The magic and length fields ahead of the XML text take 8 bytes.
    constexpr size_t wrapperHeaderBytes = 8;
    // Text that does not decode, or a chunk no longer than the header, yields an empty string, the
    // same result as a missing key.
    if (! chunk.fromBase64Encoding (turtle.substr (open + 1, close - open - 1)) || chunk.getSize() <= wrapperHeaderBytes)
        return {};
    // For example, a 20-byte chunk gives the 12 bytes after the header as text.
    return std::string (static_cast<const char*> (chunk.getData()) + wrapperHeaderBytes, chunk.getSize() - wrapperHeaderBytes);
}

Lv2TestInstance::Lv2TestInstance (Lv2TestHost& h, double sampleRate) : host (h)
{
    // The instance stays null when the plug-in is missing or cannot be instantiated, and isValid
    // reports that.
    if (host.plugin == nullptr)
        return;
    instance = lilv_plugin_instantiate (host.plugin, sampleRate, features.list());
    if (instance == nullptr)
        return;

    const auto numPorts = lilv_plugin_get_num_ports (host.plugin);
    // One slot per port, so that port index p finds its value at controlValues[p]. This vector is
    // never resized again, so the addresses handed to the plug-in stay valid.
    controlValues.assign (numPorts, 0.0f);
    std::vector<float> defaults (numPorts, NAN);
    // Ports with no default keep NaN and are given 0 below.
    lilv_plugin_get_port_ranges_float (host.plugin, nullptr, nullptr, defaults.data());

    auto* audioClass = lilv_new_uri (host.world, LV2_CORE__AudioPort);
    auto* controlClass = lilv_new_uri (host.world, LV2_CORE__ControlPort);
    auto* atomClass = lilv_new_uri (host.world, LV2_ATOM__AtomPort);
    auto* inputClass = lilv_new_uri (host.world, LV2_CORE__InputPort);

    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const auto* port = lilv_plugin_get_port_by_index (host.plugin, p);
        const bool isInput = lilv_port_is_a (host.plugin, port, inputClass);
        if (lilv_port_is_a (host.plugin, port, audioClass))
        {
            // Ports are split by direction in port-index order. run takes the first two of each
            // list as left and right, so the plug-in needs at least two audio inputs and two audio
            // outputs.
            auto& buffers = isInput ? audioInputs : audioOutputs;
            // Each buffer holds maxBlockLength (1024) samples. When the outer vector grows it
            // moves the inner vectors, and a move keeps their heap storage, so pointers connected
            // earlier stay valid.
            buffers.emplace_back (static_cast<size_t> (maxBlockLength), 0.0f);
            lilv_instance_connect_port (instance, p, buffers.back().data());
        }
        else if (lilv_port_is_a (host.plugin, port, controlClass))
        {
            controlValues[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
            // Lets controlPortValue, and through it saveState, find a control port by its symbol.
            controlIndexBySymbol[lilv_node_as_string (lilv_port_get_symbol (host.plugin, port))] = p;
            lilv_instance_connect_port (instance, p, &controlValues[p]);
        }
        else if (lilv_port_is_a (host.plugin, port, atomClass))
        {
            // Atom inputs share the input sequence that setParameter fills; atom outputs share the
            // sequence that finishBlock reads.
            lilv_instance_connect_port (instance, p, isInput ? input.data() : output.data());
        }
    }

    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (atomClass);
    lilv_node_free (inputClass);
    // Activation comes only after every port is connected.
    lilv_instance_activate (instance);
}

Lv2TestInstance::~Lv2TestInstance()
{
    // Deactivation precedes freeing, and both are skipped when instantiation failed.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Lv2TestInstance::setParameter (const char* parameterId, float value)
{
    // Nothing is sent yet: the message waits in the input sequence until the next block, and each
    // call adds one more message.
    input.addPatchSet (Lv2TestHost::parameterUri (parameterId), value);
}

uint32_t Lv2TestInstance::prepareBlock (const float* left, const float* right, size_t numFrames)
{
    // Longer input is cut to the buffer size: 3000 frames run as 1024, and the rest is dropped.
    const auto frames = static_cast<uint32_t> (std::min<size_t> (numFrames, maxBlockLength));
    std::copy (left, left + frames, audioInputs[0].begin());
    std::copy (right, right + frames, audioInputs[1].begin());
    // Resets the output sequence so that the plug-in writes this block's messages into an empty
    // sequence.
    output.prepareAsOutput();
    return frames;
}

void Lv2TestInstance::finishBlock()
{
    // Clearing the input after the run means each queued patch:Set reaches the plug-in exactly
    // once.
    input.clearAsInput();
    const std::string prefix = std::string (OSTRAFEN_LV2_URI) + ":";
    // Only URIs that start with the plug-in's prefix are kept, stored under the bare parameter ID;
    // a later value for the same ID overwrites an earlier one, and entries persist across blocks.
    for (const auto& [uri, value] : output.readPatchSets())
        if (uri.rfind (prefix, 0) == 0)
            reportedParameters[uri.substr (prefix.size())] = value;
}

void Lv2TestInstance::run (const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& outLeft,
                           std::vector<float>& outRight)
{
    // The block length is the shorter input, capped at 1024; with 500 left and 300 right samples,
    // 300 frames run.
    const auto frames = prepareBlock (left.data(), right.data(), std::min (left.size(), right.size()));
    lilv_instance_run (instance, frames);
    finishBlock();
    // The outputs are resized to the frames that actually ran.
    outLeft.assign (audioOutputs[0].begin(), audioOutputs[0].begin() + frames);
    outRight.assign (audioOutputs[1].begin(), audioOutputs[1].begin() + frames);
}

void Lv2TestInstance::runSilence (int numFrames)
{
    // The output is discarded, but the parameters reported during the block still reach
    // reportedParameters.
    const std::vector<float> silence (static_cast<size_t> (numFrames), 0.0f);
    std::vector<float> left, right;
    run (silence, silence, left, right);
}

long Lv2TestInstance::runSilenceCountingAllocations (int numFrames)
{
    const std::vector<float> silence (static_cast<size_t> (numFrames), 0.0f);
    const auto frames = prepareBlock (silence.data(), silence.data(), silence.size());
    // Counting starts after the input copy and the output reset and stops before the messages are
    // parsed, so only the plug-in's own run is counted.
    allocation_counter::start();
    lilv_instance_run (instance, frames);
    const auto allocations = allocation_counter::stop();
    finishBlock();
    return allocations;
}

float Lv2TestInstance::controlPortValue (const char* symbol) const
{
    const auto found = controlIndexBySymbol.find (symbol);
    // NaN for any symbol that does not name a control port.
    return found != controlIndexBySymbol.end() ? controlValues[found->second] : NAN;
}

namespace
{
    // Callback through which lilv asks for each port's value while it saves state; userData
    // carries the instance and the URID map.
    const void* portValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
    {
        auto& self = *static_cast<std::pair<Lv2TestInstance*, Lv2HostSupport::UridMap*>*> (userData);
        // The returned pointer must outlive the call, hence a static; each call overwrites it,
        // which fits the single-threaded use.
        static float value;
        value = self.first->controlPortValue (symbol);
        *size = sizeof (float);
        *type = self.second->map (LV2_ATOM__Float);
        // Returns null for a symbol with no control port.
        return std::isnan (value) ? nullptr : &value;
    }
}

std::string Lv2TestInstance::saveState()
{
    // Lives on the stack for the length of the save, which is as long as the callback can be
    // called.
    std::pair<Lv2TestInstance*, Lv2HostSupport::UridMap*> context { this, &features.urids };
    // All four directory arguments are null. Values come through portValue, and the flags ask for
    // POD, portable state.
    auto* state = lilv_state_new_from_instance (host.plugin, instance, &features.urids.mapFeatureData, nullptr, nullptr, nullptr, nullptr,
                                                portValue, &context, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.list());
    if (state == nullptr)
        return {};
    // The subject URI names the state in the Turtle. A null file name returns the text as a
    // string, which this method copies and then releases with lilv_free.
    char* text = lilv_state_to_string (host.world, &features.urids.mapFeatureData, &features.urids.unmapFeatureData, state,
                                       "urn:ostrafen:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Lv2TestInstance::restoreState (const std::string& turtle)
{
    // false means only that the text did not parse as a state.
    auto* state = lilv_state_new_from_string (host.world, &features.urids.mapFeatureData, turtle.c_str());
    if (state == nullptr)
        return false;
    // Port values in the state (the free-wheeling and enabled controls) are left as they are.
    lilv_state_restore (state, instance, nullptr, nullptr, 0, features.list());
    // The result of restoring is not checked, so true says only that the text parsed.
    lilv_state_free (state);
    return true;
}
