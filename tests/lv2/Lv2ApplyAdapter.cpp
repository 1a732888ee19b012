// Preloaded into lv2apply (LD_PRELOAD) so that it can run a plug-in made with the framework's LV2
// client. lv2apply passes no features to the plug-in and accepts only audio and control ports;
// the client needs a URID map, the maximum block length and two atom ports. This adapter
//   - reports the plug-in's atom ports as optional, so that lv2apply accepts them, and connects
//     them to its own sequences (lv2apply would hand them a float);
//   - instantiates with the features the client needs (maximum block length 4096; lv2apply
//     runs one frame at a time);
//   - with the first block, sends the parameter changes listed in OSTRAFEN_LV2_SET
//     ("URI=VALUE URI=VALUE ...", plain values).
// Everything else, the audio, the control ports (freeWheeling among them) and the run loop, is
// lv2apply's own.

#include "Lv2HostSupport.h"

#include <lilv/lilv.h>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace
{
    constexpr int32_t maxBlockLength = 4096;
    constexpr uint32_t atomCapacityBytes = 65536;

    bool isAtomPort (const LilvPlugin* plugin, const LilvPort* port)
    {
        bool found = false;
        const LilvNodes* classes = lilv_port_get_classes (plugin, port);
        LILV_FOREACH (nodes, i, classes)
        if (std::strcmp (lilv_node_as_uri (lilv_nodes_get (classes, i)), LV2_ATOM__AtomPort) == 0)
            found = true;
        return found;
    }

    bool isInputPort (const LilvPlugin* plugin, const LilvPort* port)
    {
        bool found = false;
        const LilvNodes* classes = lilv_port_get_classes (plugin, port);
        LILV_FOREACH (nodes, i, classes)
        if (std::strcmp (lilv_node_as_uri (lilv_nodes_get (classes, i)), LV2_CORE__InputPort) == 0)
            found = true;
        return found;
    }

    // The one instance lv2apply makes.
    struct Adapter
    {
        Lv2HostSupport::HostFeatures features { maxBlockLength };
        Lv2HostSupport::AtomSequence input { features.urids, atomCapacityBytes };
        Lv2HostSupport::AtomSequence output { features.urids, atomCapacityBytes };
        std::vector<bool> atomInput, atomOutput;  // by port index
        const LV2_Descriptor* original = nullptr;
        LV2_Descriptor wrapped {};
        bool firstRun = true;

        void sendRequestedParameters()
        {
            const char* requests = std::getenv ("OSTRAFEN_LV2_SET");
            std::istringstream words (requests != nullptr ? requests : "");
            std::string word;
            while (words >> word)
            {
                const auto equals = word.rfind ('=');
                if (equals != std::string::npos)
                    input.addPatchSet (word.substr (0, equals), std::strtof (word.c_str() + equals + 1, nullptr));
            }
        }
    };

    Adapter* adapter = nullptr;

    template <typename Function>
    Function original (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

extern "C"
{
    bool lilv_port_has_property (const LilvPlugin* plugin, const LilvPort* port, const LilvNode* property)
    {
        static const auto real = original<bool (*) (const LilvPlugin*, const LilvPort*, const LilvNode*)> ("lilv_port_has_property");
        if (real (plugin, port, property))
            return true;
        return std::strcmp (lilv_node_as_uri (property), LV2_CORE__connectionOptional) == 0 && isAtomPort (plugin, port);
    }

    LilvInstance* lilv_plugin_instantiate (const LilvPlugin* plugin, double sampleRate, const LV2_Feature* const* features)
    {
        static const auto real =
            original<LilvInstance* (*) (const LilvPlugin*, double, const LV2_Feature* const*)> ("lilv_plugin_instantiate");
        if (adapter != nullptr || features != nullptr)
            return real (plugin, sampleRate, features);

        adapter = new Adapter();  // lives as long as the process
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        adapter->atomInput.resize (numPorts);
        adapter->atomOutput.resize (numPorts);
        for (uint32_t p = 0; p < numPorts; ++p)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, p);
            if (isAtomPort (plugin, port))
                (isInputPort (plugin, port) ? adapter->atomInput : adapter->atomOutput)[p] = true;
        }

        auto* instance = real (plugin, sampleRate, adapter->features.list());
        if (instance == nullptr)
            return nullptr;

        adapter->original = instance->lv2_descriptor;
        adapter->wrapped = *instance->lv2_descriptor;
        adapter->wrapped.connect_port = [] (LV2_Handle handle, uint32_t port, void* data)
        {
            // lv2apply connects every port that is neither audio nor control to a float of its
            // own; the atom ports get our sequences instead.
            if (port < adapter->atomInput.size() && adapter->atomInput[port])
                data = adapter->input.data();
            else if (port < adapter->atomOutput.size() && adapter->atomOutput[port])
                data = adapter->output.data();
            adapter->original->connect_port (handle, port, data);
        };
        adapter->wrapped.run = [] (LV2_Handle handle, uint32_t frames)
        {
            adapter->input.clearAsInput();
            if (adapter->firstRun)
                adapter->sendRequestedParameters();
            adapter->firstRun = false;
            adapter->output.prepareAsOutput();
            adapter->original->run (handle, frames);
        };
        instance->lv2_descriptor = &adapter->wrapped;
        return instance;
    }
}
