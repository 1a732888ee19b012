#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What an LV2 host has to give the framework's LV2 client before it runs: a URID map (and
// unmap, for state), the maximum block length as an option, the bounded-block-length promise,
// and two atom sequences (parameter changes in, parameter reports out). Shared by the test host
// and the lv2apply adapter; not real-time safe (a test host does not need to be).
namespace Lv2HostSupport
{
    // URIs to numbers and back. The plug-in maps from its own threads too, hence the lock.
    class UridMap
    {
    public:
        UridMap();
        LV2_URID map (const char* uri);
        const char* unmap (LV2_URID urid);

        LV2_URID_Map mapFeatureData;
        LV2_URID_Unmap unmapFeatureData;

    private:
        std::mutex lock;
        std::map<std::string, LV2_URID> ids;
        std::vector<std::unique_ptr<std::string>> uris;  // uris[id - 1]; stable addresses
    };

    // The feature list the framework's client requires, for one instance.
    class HostFeatures
    {
    public:
        explicit HostFeatures (int32_t maxBlockLength);
        const LV2_Feature* const* list() const { return features; }
        UridMap urids;

    private:
        int32_t maxBlock;
        LV2_Options_Option options[2] {};
        LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
        const LV2_Feature* features[5] {};
    };

    // One atom sequence buffer, 8-byte aligned, as a control input or an output port's buffer.
    class AtomSequence
    {
    public:
        AtomSequence (UridMap& urids, uint32_t capacityBytes);

        // Input use: an empty sequence, then patch:Set events at frame 0.
        void clearAsInput();
        void addPatchSet (const std::string& propertyUri, float value);

        // Output use: tells the plug-in how much room it has; call before every run.
        void prepareAsOutput();
        // The float patch:Set events the plug-in wrote, property URI to value (last one wins).
        std::map<std::string, float> readPatchSets();

        void* data() { return storage.data(); }

    private:
        UridMap& urids;
        std::vector<uint64_t> storage;
        LV2_Atom_Forge forge {};
        LV2_Atom_Forge_Frame sequenceFrame {};
    };
}
