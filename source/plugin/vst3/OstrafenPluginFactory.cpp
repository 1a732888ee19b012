// The module's class factory as the host sees it: the framework's factory provides the component
// and the controller (classes 0 and 1); this layer adds class 2, the plug-in compatibility class,
// hands out every component inside the guard that checks state chunks, and hands every host a
// factory object of its own.
//
// The framework's own entry point is renamed to juceGetPluginFactory at compile time; this file
// exports the real GetPluginFactory. Called by the host on whatever thread it loads modules on.

#include "OstrafenGuardedComponent.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vsttypes.h>

#include <atomic>
#include <cstring>

using namespace Steinberg;

// Returns a factory carrying one reference, which the PluginFactory constructor takes over.
extern "C" IPluginFactory* PLUGIN_API juceGetPluginFactory();

namespace Steinberg
{
    // Lets a plug-in declare older classes that it replaces, as a JSON list written to a stream.
    class IPluginCompatibility : public FUnknown
    {
    public:
        // Writes the list into stream.
        virtual tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) = 0;
        static const FUID iid;
    };

    DECLARE_CLASS_IID (IPluginCompatibility, 0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6)
    DEF_CLASS_IID (IPluginCompatibility)
}

namespace
{
    // The category reported for class 2 in every class-info call.
    constexpr const char* compatibilityCategory = "Plugin Compatibility Class";
    // AB CD EF 01 C0 DE F0 0D "QUON" "Ostf"
    const TUID compatibilityClassId = INLINE_UID (0xABCDEF01, 0xC0DEF00D, 0x51554F4E, 0x4F737466);

    // Shared reference counting: the count starts at 1 for the creator, and the virtual destructor
    // lets delete this run the derived destructor.
    template <typename Interface>
    class RefCounted : public Interface
    {
    public:
        virtual ~RefCounted() = default;
        uint32 PLUGIN_API addRef() override { return ++refCount; }
        uint32 PLUGIN_API release() override
        {
            const auto remaining = --refCount;
            if (remaining == 0)
                delete this;
            return remaining;
        }

    private:
        std::atomic<uint32> refCount { 1 };
    };

    // The plug-in replaces no older classes, so its list is empty.
    class PluginCompatibility final : public RefCounted<IPluginCompatibility>
    {
    public:
        // Answers only for IPluginCompatibility and FUnknown, adding one reference for the caller.
        tresult PLUGIN_API queryInterface (const TUID requestedIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;
            if (FUnknownPrivate::iidEqual (requestedIid, IPluginCompatibility::iid)
                || FUnknownPrivate::iidEqual (requestedIid, FUnknown::iid))
            {
                addRef();
                *obj = static_cast<IPluginCompatibility*> (this);
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        // Writes the two bytes of "[]" with no terminator. A write that fails or is short gives
        // kResultFalse.
        tresult PLUGIN_API getCompatibilityJSON (IBStream* stream) override
        {
            if (stream == nullptr)
                return kInvalidArgument;
            static constexpr char json[] = "[]";
            int32 written = 0;
            return stream->write (const_cast<char*> (json), 2, &written) == kResultOk && written == 2 ? kResultOk : kResultFalse;
        }
    };

    // Zeroes the whole buffer, then copies at most size - 1 chars, so the result always ends with
    // a terminator; size counts chars and must be at least 1. Example: size 4 with "abcdef" gives
    // "abc".
    void copyString (char8* destination, size_t size, const char* source)
    {
        std::memset (destination, 0, size);
        std::strncpy (destination, source, size - 1);
    }

    // Follows the same rule for UTF-16 fields: size counts char16 units, and each source byte
    // becomes one unit of the same value.
    void copyString (char16* destination, size_t size, const char* source)
    {
        std::memset (destination, 0, size * sizeof (char16));
        for (size_t i = 0; i + 1 < size && source[i] != 0; ++i)
            destination[i] = static_cast<char16> (static_cast<unsigned char> (source[i]));
    }

    // Serves both PClassInfo2 and PClassInfoW: the copyString overload follows the field type, and
    // dividing by the element size turns byte sizes into element counts.
    template <typename Info>
    void fillCompatibilityInfo (Info& info)
    {
        std::memcpy (info.cid, compatibilityClassId, sizeof (TUID));
        info.cardinality = PClassInfo::kManyInstances;
        copyString (info.category, sizeof (info.category), compatibilityCategory);
        copyString (info.name, sizeof (info.name) / sizeof (info.name[0]), JucePlugin_Name);
        // No class flags and an empty subcategory list.
        info.classFlags = 0;
        copyString (info.subCategories, sizeof (info.subCategories), "");
        copyString (info.vendor, sizeof (info.vendor) / sizeof (info.vendor[0]), JucePlugin_Manufacturer);
        copyString (info.version, sizeof (info.version) / sizeof (info.version[0]), JucePlugin_VersionString);
        copyString (info.sdkVersion, sizeof (info.sdkVersion) / sizeof (info.sdkVersion[0]), kVstVersionString);
    }

    class PluginFactory final : public RefCounted<IPluginFactory3>
    {
    public:
        // Classes 0 and 1 come from the framework, and index 2 is the compatibility class, so
        // countClasses reports 3.
        static constexpr int32 numForwardedClasses = 2;
        static constexpr int32 compatibilityIndex = 2;

        // Takes over the framework factory's reference. The IPluginFactory3 query adds a separate
        // reference, which is kept in inner, and the original reference is released. If that query
        // fails, inner stays null and only class 2 still works.
        explicit PluginFactory (IPluginFactory* frameworkFactory)
        {
            if (frameworkFactory != nullptr
                && frameworkFactory->queryInterface (IPluginFactory3::iid, reinterpret_cast<void**> (&inner)) != kResultOk)
                inner = nullptr;
            if (frameworkFactory != nullptr)
                frameworkFactory->release();

            // Finds which forwarded class is the audio component by its category. If both classes
            // matched, the later one would be kept.
            for (int32 index = 0; inner != nullptr && index < numForwardedClasses; ++index)
            {
                PClassInfo info {};
                if (inner->getClassInfo (index, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
                {
                    std::memcpy (componentClassId, info.cid, sizeof (TUID));
                    hasComponentClass = true;
                }
            }
        }

        ~PluginFactory() override
        {
            if (inner != nullptr)
                inner->release();
        }

        tresult PLUGIN_API queryInterface (const TUID requestedIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;
            // Every factory version resolves to the same IPluginFactory3 pointer, with one
            // reference added for the caller.
            if (FUnknownPrivate::iidEqual (requestedIid, IPluginFactory3::iid)
                || FUnknownPrivate::iidEqual (requestedIid, IPluginFactory2::iid)
                || FUnknownPrivate::iidEqual (requestedIid, IPluginFactory::iid) || FUnknownPrivate::iidEqual (requestedIid, FUnknown::iid))
            {
                addRef();
                *obj = static_cast<IPluginFactory3*> (this);
                return kResultOk;
            }
            *obj = nullptr;
            return kNoInterface;
        }

        tresult PLUGIN_API getFactoryInfo (PFactoryInfo* info) override
        {
            return inner != nullptr ? inner->getFactoryInfo (info) : kResultFalse;
        }

        // Always 3, even with no framework factory; indexes 0 and 1 then answer kInvalidArgument.
        int32 PLUGIN_API countClasses() override { return numForwardedClasses + 1; }

        tresult PLUGIN_API getClassInfo (int32 index, PClassInfo* info) override
        {
            if (info == nullptr)
                return kInvalidArgument;
            if (isForwarded (index))
                return inner->getClassInfo (index, info);
            if (index != compatibilityIndex)
                return kInvalidArgument;
            *info = PClassInfo {};
            std::memcpy (info->cid, compatibilityClassId, sizeof (TUID));
            info->cardinality = PClassInfo::kManyInstances;
            copyString (info->category, sizeof (info->category), compatibilityCategory);
            copyString (info->name, sizeof (info->name), JucePlugin_Name);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfo2 (int32 index, PClassInfo2* info) override
        {
            if (info == nullptr)
                return kInvalidArgument;
            if (isForwarded (index))
                return inner->getClassInfo2 (index, info);
            if (index != compatibilityIndex)
                return kInvalidArgument;
            fillCompatibilityInfo (*info);
            return kResultOk;
        }

        tresult PLUGIN_API getClassInfoUnicode (int32 index, PClassInfoW* info) override
        {
            if (info == nullptr)
                return kInvalidArgument;
            if (isForwarded (index))
                return inner->getClassInfoUnicode (index, info);
            if (index != compatibilityIndex)
                return kInvalidArgument;
            fillCompatibilityInfo (*info);
            return kResultOk;
        }

        tresult PLUGIN_API createInstance (FIDString cid, FIDString requestedIid, void** obj) override
        {
            if (obj == nullptr)
                return kInvalidArgument;
            *obj = nullptr;
            if (cid == nullptr || requestedIid == nullptr)
                return kInvalidArgument;

            // Class 2 needs no framework factory. The new object starts at 1, and a successful
            // query raises it to 2 for the caller; release then brings it back to 1, while after a
            // failed query release deletes it.
            if (FUnknownPrivate::iidEqual (cid, compatibilityClassId))
            {
                auto* compatibility = new PluginCompatibility();
                const auto result = compatibility->queryInterface (requestedIid, obj);
                compatibility->release();
                return result;
            }

            if (inner == nullptr)
                return kNoInterface;
            // Any class other than the recorded component, such as the controller, is created by
            // the framework and returned without the guard.
            if (! hasComponentClass || ! FUnknownPrivate::iidEqual (cid, componentClassId))
                return inner->createInstance (cid, requestedIid, obj);

            void* frameworkComponent = nullptr;
            // Asks for FUnknown so that wrap can query all five interfaces itself; the reference
            // obtained here passes to wrap.
            if (inner->createInstance (cid, FUnknown::iid, &frameworkComponent) != kResultOk || frameworkComponent == nullptr)
                return kNoInterface;
            auto* guarded = OstrafenGuardedComponent::wrap (static_cast<FUnknown*> (frameworkComponent));
            if (guarded == nullptr)
                return kNoInterface;
            // The counting follows class 2: the caller gets its own reference from the query, and
            // the guard's starting reference is released.
            const auto result = guarded->queryInterface (requestedIid, obj);
            guarded->release();
            return result;
        }

        tresult PLUGIN_API setHostContext (FUnknown* context) override
        {
            return inner != nullptr ? inner->setHostContext (context) : kResultFalse;
        }

    private:
        // True only for indexes 0 and 1, and only when a framework factory is present.
        bool isForwarded (int32 index) const { return inner != nullptr && index >= 0 && index < numForwardedClasses; }

        IPluginFactory3* inner = nullptr;
        // The framework's audio component class, whose instances go out guarded.
        TUID componentClassId {};
        bool hasComponentClass = false;
    };
}

// Each call makes a new factory and hands its only reference to the caller, who releases it.
extern "C" SMTG_EXPORT_SYMBOL IPluginFactory* PLUGIN_API GetPluginFactory()
{
    return new PluginFactory (juceGetPluginFactory());
}
