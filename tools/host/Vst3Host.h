#pragma once

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

// The host side of the raw VST3 interfaces, shared by the host-path tests and the state fuzzer:
// the streams a host hands to getState/setState and the tear-down of a connected component and
// controller. Each stream lives on the caller's stack for one call and is used from that
// caller's thread only; reference counting is a no-op.
namespace Vst3Host
{
    // A host's stream over chunk bytes: reads at most pieceBytes per call (hosts differ), seeks
    // from the start, the position or the end, and answers for ISizeableStream only when asked
    // to. Refers to the bytes, which must outlive it.
    class ChunkStream : public Steinberg::IBStream, public Steinberg::ISizeableStream
    {
    public:
        explicit ChunkStream (const std::string& bytes, int piece = INT_MAX, bool isSizeable = false)
            : data (bytes), pieceBytes (piece), sizeable (isSizeable)
        {}

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
        {
            using namespace Steinberg;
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
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }

        Steinberg::tresult PLUGIN_API read (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesRead) override
        {
            const auto count = std::min ({ (size_t) std::max (numBytes, 0), (size_t) pieceBytes, data.size() - position });
            std::memcpy (buffer, data.data() + position, count);
            position += count;
            if (numBytesRead != nullptr)
                *numBytesRead = (Steinberg::int32) count;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API write (void*, Steinberg::int32, Steinberg::int32*) override { return Steinberg::kNotImplemented; }
        Steinberg::tresult PLUGIN_API seek (Steinberg::int64 pos, Steinberg::int32 mode, Steinberg::int64* result) override
        {
            using Steinberg::int64;
            const int64 base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? (int64) position : (int64) data.size();
            if (base + pos < 0 || base + pos > (int64) data.size())
                return Steinberg::kInvalidArgument;
            position = (size_t) (base + pos);
            if (result != nullptr)
                *result = (int64) position;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
        {
            *pos = (Steinberg::int64) position;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API getStreamSize (Steinberg::int64& size) override
        {
            size = (Steinberg::int64) data.size();
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API setStreamSize (Steinberg::int64) override { return Steinberg::kNotImplemented; }

    private:
        const std::string& data;
        const int pieceBytes;
        const bool sizeable;
        size_t position = 0;
    };

    // A growable memory stream: where getState and the compatibility query write.
    class SaveStream : public Steinberg::IBStream
    {
    public:
        std::string data;
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
        Steinberg::tresult PLUGIN_API read (void*, Steinberg::int32, Steinberg::int32* numBytesRead) override
        {
            if (numBytesRead != nullptr)
                *numBytesRead = 0;
            return Steinberg::kResultFalse;
        }
        Steinberg::tresult PLUGIN_API write (void* buffer, Steinberg::int32 numBytes, Steinberg::int32* numBytesWritten) override
        {
            data.append (static_cast<const char*> (buffer), (size_t) numBytes);
            if (numBytesWritten != nullptr)
                *numBytesWritten = numBytes;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API seek (Steinberg::int64, Steinberg::int32, Steinberg::int64*) override
        {
            return Steinberg::kNotImplemented;
        }
        Steinberg::tresult PLUGIN_API tell (Steinberg::int64* pos) override
        {
            *pos = (Steinberg::int64) data.size();
            return Steinberg::kResultOk;
        }
    };

    // Disconnects, terminates and releases what a host created, in the reverse order; any
    // pointer may be null (a set-up that stopped half-way).
    inline void tearDown (Steinberg::Vst::IConnectionPoint* componentConnection, Steinberg::Vst::IConnectionPoint* controllerConnection,
                          Steinberg::Vst::IEditController* controller, Steinberg::Vst::IComponent* component,
                          Steinberg::IPluginFactory* factory)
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
    }
}
