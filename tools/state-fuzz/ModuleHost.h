#pragma once

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <string>
#include <vector>

// The built bundle loaded as a host loads it: dlopen, ModuleEntry, GetPluginFactory, one
// component and one controller, initialised and connected. Calls from one thread only (the
// fuzzer's, which plays the host's message thread).
class ModuleHost
{
public:
    struct Parameter
    {
        Steinberg::Vst::ParamID id;
        std::u16string title;
    };

    // Loads the module; error() says why if it failed.
    explicit ModuleHost (const std::string& bundlePath);
    ~ModuleHost();

    bool isLoaded() const { return controller != nullptr; }
    const std::string& error() const { return failure; }

    // IComponent::setState with the chunk in a host stream that reads pieceBytes at a time and
    // may announce its size; then IEditController::setComponentState, as hosts follow it.
    Steinberg::tresult deliver (const std::string& chunk, int pieceBytes, bool sizeable);

    // IComponent::getState.
    std::string save();

    const std::vector<Parameter>& parameters() const { return parameterList; }
    double normalised (Steinberg::Vst::ParamID id) { return controller->getParamNormalized (id); }

private:
    void* handle = nullptr;
    bool (*exitModule)() = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    std::vector<Parameter> parameterList;
    std::string failure;
};
