/*
 * Loads the plug-in's shared library and builds one component and one controller as a host does,
 * strictly in order: dlopen, ModuleEntry, GetPluginFactory, the component from class 0, the
 * controller from class 1, then a two-way connection. A failed step records its reason and stops,
 * leaving controller null so isLoaded() is false; the destructor undoes whatever did succeed.
 */
#include "ModuleHost.h"

#include "Vst3Host.h"

#include <dlfcn.h>

using namespace Steinberg;

namespace
{
    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        // Null when the object lacks the interface, so callers test the result instead of the
        // tresult.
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
    auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (handle, "GetPluginFactory"));
    // Short-circuit order matters: entry runs only once all three symbols exist, and factory is
    // assigned only after entry succeeded.
    if (entry == nullptr || exitModule == nullptr || getFactory == nullptr || ! entry (handle) || (factory = getFactory()) == nullptr)
    {
        failure = "the module's entry points failed";
        // Cleared so the destructor does not call ModuleExit for a module whose entry never
        // succeeded.
        exitModule = nullptr;
        return;
    }

    PClassInfo componentInfo {}, controllerInfo {};
    // Assumes class 0 is the component and class 1 the controller.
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
        // The controller was never stored, so it is released here rather than by the destructor.
        created->terminate();
        created->release();
        return;
    }
    componentConnection->connect (controllerConnection);
    controllerConnection->connect (componentConnection);
    // Assigned last, so a controller that is set also means the pair is connected.
    controller = created;

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // Parameters whose info cannot be read are left out of parameterList.
        if (controller->getParameterInfo (i, info) == kResultOk)
            parameterList.push_back ({ info.id, std::u16string (reinterpret_cast<const char16_t*> (info.title)) });
    }
}

ModuleHost::~ModuleHost()
{
    // Pointers still null from a failed construction are passed as they are.
    Vst3Host::tearDown (componentConnection, controllerConnection, controller, component, factory);
    if (exitModule != nullptr)
        exitModule();
    if (handle != nullptr)
        dlclose (handle);
}

tresult ModuleHost::deliver (const std::string& chunk, int pieceBytes, bool sizeable)
{
    Vst3Host::ChunkStream stream (chunk, pieceBytes, sizeable);
    const auto result = component->setState (&stream);
    // A second stream, because setState has already consumed the first; the controller's result is
    // ignored.
    Vst3Host::ChunkStream again (chunk, pieceBytes, sizeable);
    controller->setComponentState (&again);
    return result;
}

std::string ModuleHost::save()
{
    Vst3Host::SaveStream stream;
    component->getState (&stream);
    return stream.data;
}
