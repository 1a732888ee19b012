#include "ModuleHost.h"

#include <pluginterfaces/base/ibstream.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

using namespace Steinberg;

namespace
{
    // A host's stream over chunk bytes: reads at most pieceBytes per call (hosts differ), and
    // answers for ISizeableStream only when asked to. Lives on the stack for one call.
    class HostStream : public IBStream, public ISizeableStream
    {
    public:
        HostStream (const std::string& bytes, int piece, bool isSizeable) : data (bytes), pieceBytes (piece), sizeable (isSizeable) {}

        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
                *obj = static_cast<IBStream*> (this);
            else if (sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
                *obj = static_cast<ISizeableStream*> (this);
            else
            {
                *obj = nullptr;
                return kNoInterface;
            }
            return kResultOk;
        }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }

        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
        {
            const auto count = std::min ({ (size_t) std::max (numBytes, 0), (size_t) pieceBytes, data.size() - position });
            std::memcpy (buffer, data.data() + position, count);
            position += count;
            if (numBytesRead != nullptr)
                *numBytesRead = (int32) count;
            return kResultOk;
        }
        tresult PLUGIN_API write (void*, int32, int32*) override { return kNotImplemented; }
        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) data.size();
            if (base + pos < 0 || base + pos > (int64) data.size())
                return kInvalidArgument;
            position = (size_t) (base + pos);
            if (result != nullptr)
                *result = (int64) position;
            return kResultOk;
        }
        tresult PLUGIN_API tell (int64* pos) override { *pos = (int64) position; return kResultOk; }
        tresult PLUGIN_API getStreamSize (int64& size) override { size = (int64) data.size(); return kResultOk; }
        tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    private:
        const std::string& data;
        const int pieceBytes;
        const bool sizeable;
        size_t position = 0;
    };

    // Where getState writes.
    class SaveStream : public IBStream
    {
    public:
        std::string data;
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
        uint32 PLUGIN_API addRef() override { return 1; }
        uint32 PLUGIN_API release() override { return 1; }
        tresult PLUGIN_API read (void*, int32, int32* numBytesRead) override { if (numBytesRead) *numBytesRead = 0; return kResultFalse; }
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            data.append (static_cast<const char*> (buffer), (size_t) numBytes);
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return kResultOk;
        }
        tresult PLUGIN_API seek (int64, int32, int64*) override { return kNotImplemented; }
        tresult PLUGIN_API tell (int64* pos) override { *pos = (int64) data.size(); return kResultOk; }
    };

    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        return object->queryInterface (Interface::iid, &result) == kResultOk ? static_cast<Interface*> (result) : nullptr;
    }
}

ModuleHost::ModuleHost (const std::string& bundlePath)
{
    const auto library = bundlePath + "/Contents/x86_64-linux/Ostrafen.so";
    handle = dlopen (library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        failure = std::string ("cannot load ") + library + ": " + dlerror();
        return;
    }

    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (handle, "ModuleEntry"));
    exitModule = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()> (dlsym (handle, "GetPluginFactory"));
    if (entry == nullptr || exitModule == nullptr || getFactory == nullptr || ! entry (handle) || (factory = getFactory()) == nullptr)
    {
        failure = "the module's entry points failed";
        exitModule = nullptr;
        return;
    }

    PClassInfo componentInfo {}, controllerInfo {};
    if (factory->getClassInfo (0, &componentInfo) != kResultOk || factory->getClassInfo (1, &controllerInfo) != kResultOk
        || factory->createInstance (componentInfo.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component)) != kResultOk
        || component->initialize (nullptr) != kResultOk)
    {
        failure = "cannot create the component";
        return;
    }

    Vst::IEditController* created = nullptr;
    if (factory->createInstance (controllerInfo.cid, Vst::IEditController::iid, reinterpret_cast<void**> (&created)) != kResultOk
        || created->initialize (nullptr) != kResultOk)
    {
        failure = "cannot create the controller";
        return;
    }

    componentConnection = query<Vst::IConnectionPoint> (component);
    controllerConnection = query<Vst::IConnectionPoint> (created);
    if (componentConnection == nullptr || controllerConnection == nullptr)
    {
        failure = "component and controller cannot be connected";
        created->terminate();
        created->release();
        return;
    }
    componentConnection->connect (controllerConnection);
    controllerConnection->connect (componentConnection);
    controller = created;

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk)
            parameterList.push_back ({ info.id, std::u16string (reinterpret_cast<const char16_t*> (info.title)) });
    }
}

ModuleHost::~ModuleHost()
{
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }
    if (componentConnection != nullptr)
        componentConnection->release();
    if (controllerConnection != nullptr)
        controllerConnection->release();
    if (controller != nullptr)
    {
        controller->terminate();
        controller->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    if (factory != nullptr)
        factory->release();
    if (exitModule != nullptr)
        exitModule();
    if (handle != nullptr)
        dlclose (handle);
}

tresult ModuleHost::deliver (const std::string& chunk, int pieceBytes, bool sizeable)
{
    HostStream stream (chunk, pieceBytes, sizeable);
    const auto result = component->setState (&stream);
    HostStream again (chunk, pieceBytes, sizeable);
    controller->setComponentState (&again);
    return result;
}

std::string ModuleHost::save()
{
    SaveStream stream;
    component->getState (&stream);
    return stream.data;
}
