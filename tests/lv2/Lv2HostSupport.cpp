/*
 * Implements the host-side LV2 pieces a plug-in instance needs: a locked table from URIs to
 * numbers, a feature list that points into that table, and atom sequence buffers that are written
 * with the atom forge and read back as patch:Set events. HostFeatures owns a UridMap whose map and
 * unmap feature structs store a pointer back to it, so the UridMap must stay at its address while
 * the plug-in holds those features. AtomSequence only borrows a UridMap. An input buffer is reset
 * with clearAsInput before events are added. An output buffer needs prepareAsOutput before each
 * run and readPatchSets after it.
 */
#include "Lv2HostSupport.h"

#include <lv2/atom/util.h>

#include <cstring>

namespace Lv2HostSupport
{
    // The callbacks are captureless lambdas, so they convert to the plain function pointers LV2
    // expects, and the handle carries this back to the member functions.
    UridMap::UridMap()
    {
        mapFeatureData.handle = this;
        mapFeatureData.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridMap*> (handle)->map (uri); };
        unmapFeatureData.handle = this;
        unmapFeatureData.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridMap*> (handle)->unmap (urid); };
    }

    // IDs start at 1 and grow by one for each new URI, so the first URI gets 1 and the second gets
    // 2. Zero, which LV2 reserves for no URID, is never returned. A URI that is already known gets
    // its old ID back.
    LV2_URID UridMap::map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = ids.find (uri);
        if (found != ids.end())
            return found->second;
        // Each string is held through a unique_ptr, so a pointer returned by unmap stays valid
        // when the vector grows.
        uris.push_back (std::make_unique<std::string> (uri));
        const auto id = static_cast<LV2_URID> (uris.size());
        ids.emplace (uri, id);
        return id;
    }

    const char* UridMap::unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // ID n reads uris[n - 1]. Zero or an ID that was never handed out gives nullptr.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    HostFeatures::HostFeatures (int32_t maxBlockLength) : maxBlock (maxBlockLength)
    {
        // The maximum block length is passed as an atom Int that points at the member maxBlock, so
        // the value lives as long as this object.
        options[0] = { LV2_OPTIONS_INSTANCE,      0,        urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                       urids.map (LV2_ATOM__Int), &maxBlock };
        // The all-zero entry ends the option array.
        options[1] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        mapFeature = { LV2_URID__map, &urids.mapFeatureData };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeatureData };
        optionsFeature = { LV2_OPTIONS__options, options };
        // This feature carries no data; its presence alone is the promise of bounded block
        // lengths.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features[0] = &mapFeature;
        features[1] = &unmapFeature;
        features[2] = &optionsFeature;
        features[3] = &boundedFeature;
        // The feature list is null-terminated.
        features[4] = nullptr;
    }

    // The capacity is rounded up to whole 8-byte words, so 100 bytes becomes 13 words, or 104
    // bytes. Using uint64_t storage gives the 8-byte alignment that atoms require.
    AtomSequence::AtomSequence (UridMap& u, uint32_t capacityBytes) : urids (u), storage ((capacityBytes + 7) / 8, 0)
    {
        lv2_atom_forge_init (&forge, &urids.mapFeatureData);
        clearAsInput();
    }

    void AtomSequence::clearAsInput()
    {
        // The forge restarts at the start of the buffer with its full capacity and writes a new
        // sequence header. sequenceFrame stays open, so each event added later grows that header's
        // size.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (storage.data()), storage.size() * 8);
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    void AtomSequence::addPatchSet (const std::string& propertyUri, float value)
    {
        // The sequence header's size grows with each event the forge writes into it.
        LV2_Atom_Forge_Frame object;
        // Each event sits at frame 0. It is a patch:Set object whose property is a URID and whose
        // value is a float; popping the frame closes the object with its final size.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (propertyUri.c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
    }

    void AtomSequence::prepareAsOutput()
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (storage.data());
        sequence->atom.type = urids.map (LV2_ATOM__Chunk);
        // The Chunk type and size tell the plug-in how much room it may write into. A 1024-byte
        // buffer gives 1024 - 8 = 1016 bytes after the atom header.
        sequence->atom.size = static_cast<uint32_t> (storage.size() * 8 - sizeof (LV2_Atom));
    }

    std::map<std::string, float> AtomSequence::readPatchSets()
    {
        std::map<std::string, float> values;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (storage.data());
        // If the plug-in left the Chunk in place instead of writing a Sequence, the result is an
        // empty map.
        if (sequence->atom.type != urids.map (LV2_ATOM__Sequence))
            return values;

        const auto setType = urids.map (LV2_PATCH__Set);
        const auto propertyKey = urids.map (LV2_PATCH__property);
        const auto valueKey = urids.map (LV2_PATCH__value);
        const auto floatType = urids.map (LV2_ATOM__Float);
        const auto uridType = urids.map (LV2_ATOM__URID);
        const auto objectType = urids.map (LV2_ATOM__Object);

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            // Events that are not objects, objects that are not patch:Set, and sets missing a URID
            // property or a Float value are all skipped, so a Double value, for example, is
            // ignored.
            if (event->body.type != objectType)
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != setType)
                continue;

            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, propertyKey, &property, valueKey, &value, 0);
            if (property == nullptr || value == nullptr || property->type != uridType || value->type != floatType)
                continue;

            // A URID this map never issued unmaps to nullptr and is dropped. A later event for the
            // same property overwrites an earlier one.
            const auto* uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);
            if (uri != nullptr)
                values[uri] = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
        }
        return values;
    }
}
