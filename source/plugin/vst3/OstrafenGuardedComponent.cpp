/*
 * Wraps the framework's audio component so that a state chunk reaches it only after a full size
 * and structure check. wrap takes over the factory's reference to the framework object and obtains
 * one reference for each of five interfaces; it fails when any of them is missing, and the
 * destructor gives them all back. Every host call except setState is forwarded unchanged to the
 * matching interface pointer. setState copies the host stream into memory through readWholeStream
 * and has OstrafenComponentChunk::isAcceptable judge the bytes. It then hands the framework a
 * ChunkStream over exactly those bytes, so nothing the framework reads can differ from what was
 * checked.
 */
#include "OstrafenGuardedComponent.h"

#include "plugin/OstrafenComponentChunk.h"

#include <cstring>
#include <utility>
#include <vector>

using namespace Steinberg;

namespace
{
    // Reads the host's stream in pieces of this size.
    constexpr int32 readPieceBytes = 4096;

    // The whole stream from its start, or false if it cannot be rewound, reads nothing or holds
    // more than any chunk the plug-in writes (reading stops there).
    bool readWholeStream (IBStream& stream, std::vector<char>& chunk)
    {
        // Rewinds first, because the host's stream need not be at its start; a stream that refuses
        // to seek is refused as a whole.
        if (stream.seek (0, IBStream::kIBSeekSet, nullptr) != kResultOk)
            return false;

        for (;;)
        {
            // Grows the buffer by one piece, reads into its tail, then shrinks it back to what was
            // really read. bytesRead is clamped to 0..4096, so a reported count that is negative
            // or larger than the request cannot leave unread bytes in the chunk. Example: a
            // 5000-byte stream gives 4096, then 904, then 0 bytes, and the loop ends at size 5000.
            const auto offset = chunk.size();
            chunk.resize (offset + readPieceBytes);
            int32 bytesRead = 0;
            const auto status = stream.read (chunk.data() + offset, readPieceBytes, &bytesRead);
            chunk.resize (offset + static_cast<size_t> (std::max<int32> (0, std::min (bytesRead, readPieceBytes))));
            // Checked after each piece, so at most maxBytes plus one piece is ever held, however
            // long the host's stream is.
            if (chunk.size() > OstrafenComponentChunk::maxBytes)
                return false;
            // A failed read, or one that returns nothing, ends the loop as the end of the stream
            // does and keeps what came before. A stream that gave nothing at all yields false.
            if (status != kResultOk || bytesRead <= 0)
                return ! chunk.empty();
        }
    }

    // The checked chunk as the framework's component reads it. Lives on the stack for one
    // setState call, so reference counting is a no-op.
    class ChunkStream final : public IBStream, public ISizeableStream
    {
    public:
        // Takes the checked bytes by value; reading starts at position 0.
        explicit ChunkStream (std::vector<char> bytes) : data (std::move (bytes)) {}

        // Answers only for IBStream, ISizeableStream and FUnknown, and adds no reference, which
        // matches the fixed counts below.
        tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
        {
            if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
                *obj = static_cast<IBStream*> (this);
            else if (FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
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
            // Copies the smaller of numBytes and the bytes left, never fewer than zero. Example:
            // with 10 bytes and position 8, a request for 4 copies 2 and moves to 10; the next
            // read copies 0 and still returns kResultOk, which is how a reader sees the end.
            const auto count = static_cast<size_t> (std::max<int64> (0, std::min<int64> (numBytes, size() - position)));
            if (count > 0)
                std::memcpy (buffer, data.data() + position, count);
            position += static_cast<int64> (count);
            if (numBytesRead != nullptr)
                *numBytesRead = static_cast<int32> (count);
            return kResultOk;
        }
        // The stream is read-only, so the checked bytes cannot change before the framework reads
        // them.
        tresult PLUGIN_API write (void*, int32, int32* numBytesWritten) override
        {
            if (numBytesWritten != nullptr)
                *numBytesWritten = 0;
            return kNotImplemented;
        }
        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
        {
            // base is 0 for a seek from the start, the current position for a relative seek, and
            // the size for a seek from the end.
            const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : size();
            if (mode != kIBSeekSet && mode != kIBSeekCur && mode != kIBSeekEnd)
                return kInvalidArgument;
            // Keeps the new position within 0..size. Example: with size 100 and position 40,
            // seeking -50 from the current position gives -10 and is refused; seeking -100 from
            // the end gives 0.
            if (pos < -base || pos > size() - base)
                return kInvalidArgument;
            position = base + pos;
            if (result != nullptr)
                *result = position;
            return kResultOk;
        }
        tresult PLUGIN_API tell (int64* pos) override
        {
            if (pos == nullptr)
                return kInvalidArgument;
            *pos = position;
            return kResultOk;
        }
        tresult PLUGIN_API getStreamSize (int64& result) override
        {
            result = size();
            return kResultOk;
        }
        tresult PLUGIN_API setStreamSize (int64) override { return kNotImplemented; }

    private:
        std::vector<char> data;
        int64 position = 0;

        int64 size() const { return static_cast<int64> (data.size()); }
    };

    // Returns the interface carrying the reference that queryInterface added, or null; the caller
    // owns that reference.
    template <typename Interface>
    Interface* query (FUnknown* object)
    {
        void* result = nullptr;
        if (object->queryInterface (Interface::iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    // Sets the pointer to null after the release, so a second call does nothing.
    template <typename Interface>
    void releaseIfSet (Interface*& pointer)
    {
        if (pointer != nullptr)
            pointer->release();
        pointer = nullptr;
    }
}

// Takes over the caller's one reference to frameworkComponent. Each successful query adds a
// reference of its own, so the original reference is released once all five are taken. The guard
// starts at count 1, and that reference belongs to the caller.
OstrafenGuardedComponent* OstrafenGuardedComponent::wrap (FUnknown* frameworkComponent)
{
    if (frameworkComponent == nullptr)
        return nullptr;

    auto* guarded = new OstrafenGuardedComponent();
    guarded->component = query<Vst::IComponent> (frameworkComponent);
    guarded->audioProcessor = query<Vst::IAudioProcessor> (frameworkComponent);
    guarded->unitInfo = query<Vst::IUnitInfo> (frameworkComponent);
    guarded->connectionPoint = query<Vst::IConnectionPoint> (frameworkComponent);
    guarded->contextRequirements = query<Vst::IProcessContextRequirements> (frameworkComponent);
    frameworkComponent->release();

    // All five interfaces are required, because each forwarding method uses its pointer without a
    // null check. On a miss, release drops the count to zero and the destructor returns the
    // references already taken.
    if (guarded->component == nullptr || guarded->audioProcessor == nullptr || guarded->unitInfo == nullptr
        || guarded->connectionPoint == nullptr || guarded->contextRequirements == nullptr)
    {
        guarded->release();
        return nullptr;
    }
    return guarded;
}

// Releases the references in the reverse of the order wrap took them, with the IComponent pointer
// last.
OstrafenGuardedComponent::~OstrafenGuardedComponent()
{
    releaseIfSet (contextRequirements);
    releaseIfSet (connectionPoint);
    releaseIfSet (unitInfo);
    releaseIfSet (audioProcessor);
    releaseIfSet (component);
}

tresult PLUGIN_API OstrafenGuardedComponent::queryInterface (const TUID iid, void** obj)
{
    if (obj == nullptr)
        return kInvalidArgument;

    void* self = nullptr;
    // FUnknown and IPluginBase resolve to the IComponent base, which derives from IPluginBase, so
    // an identity query always returns the same pointer.
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPluginBase::iid)
        || FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
        self = static_cast<Vst::IComponent*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IAudioProcessor::iid))
        self = static_cast<Vst::IAudioProcessor*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IUnitInfo::iid))
        self = static_cast<Vst::IUnitInfo*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IConnectionPoint::iid))
        self = static_cast<Vst::IConnectionPoint*> (this);
    else if (FUnknownPrivate::iidEqual (iid, Vst::IProcessContextRequirements::iid))
        self = static_cast<Vst::IProcessContextRequirements*> (this);

    // Other interfaces come from the framework's component, whose queryInterface adds its own
    // reference; the object returned is then the framework's, not the guard.
    if (self == nullptr)
        return component->queryInterface (iid, obj);

    // The reference handed out through obj is the caller's to release.
    addRef();
    *obj = self;
    return kResultOk;
}

uint32 PLUGIN_API OstrafenGuardedComponent::addRef()
{
    return ++refCount;
}

uint32 PLUGIN_API OstrafenGuardedComponent::release()
{
    // The decrement is atomic, so addRef and release may run on different threads. The object
    // deletes itself when the count reaches zero and must not be used after that.
    const auto remaining = --refCount;
    if (remaining == 0)
        delete this;
    return remaining;
}

tresult PLUGIN_API OstrafenGuardedComponent::setState (IBStream* state)
{
    if (state == nullptr)
        return kInvalidArgument;

    std::vector<char> chunk;
    // A refusal returns kResultFalse before the framework sees anything, so its state stays as it
    // was. The host's stream is left wherever reading stopped.
    if (! readWholeStream (*state, chunk) || ! OstrafenComponentChunk::isAcceptable (chunk.data(), chunk.size()))
        return kResultFalse;

    // The framework reads from a stream that holds only the checked bytes, starting at position 0,
    // and never from the host's stream.
    ChunkStream checked (std::move (chunk));
    return component->setState (&checked);
}

// Everything else goes straight through.
tresult PLUGIN_API OstrafenGuardedComponent::initialize (FUnknown* context)
{
    return component->initialize (context);
}
tresult PLUGIN_API OstrafenGuardedComponent::terminate()
{
    return component->terminate();
}
tresult PLUGIN_API OstrafenGuardedComponent::getControllerClassId (TUID classId)
{
    return component->getControllerClassId (classId);
}
tresult PLUGIN_API OstrafenGuardedComponent::setIoMode (Vst::IoMode mode)
{
    return component->setIoMode (mode);
}
int32 PLUGIN_API OstrafenGuardedComponent::getBusCount (Vst::MediaType type, Vst::BusDirection dir)
{
    return component->getBusCount (type, dir);
}
tresult PLUGIN_API OstrafenGuardedComponent::getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus)
{
    return component->getBusInfo (type, dir, index, bus);
}
tresult PLUGIN_API OstrafenGuardedComponent::getRoutingInfo (Vst::RoutingInfo& inInfo, Vst::RoutingInfo& outInfo)
{
    return component->getRoutingInfo (inInfo, outInfo);
}
tresult PLUGIN_API OstrafenGuardedComponent::activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state)
{
    return component->activateBus (type, dir, index, state);
}
tresult PLUGIN_API OstrafenGuardedComponent::setActive (TBool state)
{
    return component->setActive (state);
}
tresult PLUGIN_API OstrafenGuardedComponent::getState (IBStream* state)
{
    // getState is not checked here, so chunks the framework writes reach the host as they are.
    return component->getState (state);
}

tresult PLUGIN_API OstrafenGuardedComponent::setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns,
                                                                 Vst::SpeakerArrangement* outputs, int32 numOuts)
{
    // IAudioProcessor calls go through the pointer queried for that interface, not the IComponent
    // pointer; both were obtained from the same framework object.
    return audioProcessor->setBusArrangements (inputs, numIns, outputs, numOuts);
}
tresult PLUGIN_API OstrafenGuardedComponent::getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr)
{
    return audioProcessor->getBusArrangement (dir, index, arr);
}
tresult PLUGIN_API OstrafenGuardedComponent::canProcessSampleSize (int32 size)
{
    return audioProcessor->canProcessSampleSize (size);
}
uint32 PLUGIN_API OstrafenGuardedComponent::getLatencySamples()
{
    return audioProcessor->getLatencySamples();
}
tresult PLUGIN_API OstrafenGuardedComponent::setupProcessing (Vst::ProcessSetup& setup)
{
    return audioProcessor->setupProcessing (setup);
}
tresult PLUGIN_API OstrafenGuardedComponent::setProcessing (TBool state)
{
    return audioProcessor->setProcessing (state);
}
tresult PLUGIN_API OstrafenGuardedComponent::process (Vst::ProcessData& data)
{
    // process does nothing but forward the call, so the guard adds no allocation or lock on the
    // audio thread.
    return audioProcessor->process (data);
}
uint32 PLUGIN_API OstrafenGuardedComponent::getTailSamples()
{
    return audioProcessor->getTailSamples();
}

int32 PLUGIN_API OstrafenGuardedComponent::getUnitCount()
{
    return unitInfo->getUnitCount();
}
tresult PLUGIN_API OstrafenGuardedComponent::getUnitInfo (int32 unitIndex, Vst::UnitInfo& info)
{
    return unitInfo->getUnitInfo (unitIndex, info);
}
int32 PLUGIN_API OstrafenGuardedComponent::getProgramListCount()
{
    return unitInfo->getProgramListCount();
}
tresult PLUGIN_API OstrafenGuardedComponent::getProgramListInfo (int32 listIndex, Vst::ProgramListInfo& info)
{
    return unitInfo->getProgramListInfo (listIndex, info);
}
tresult PLUGIN_API OstrafenGuardedComponent::getProgramName (Vst::ProgramListID listId, int32 programIndex, Vst::String128 name)
{
    return unitInfo->getProgramName (listId, programIndex, name);
}
tresult PLUGIN_API OstrafenGuardedComponent::getProgramInfo (Vst::ProgramListID listId, int32 programIndex, Vst::CString attributeId,
                                                             Vst::String128 attributeValue)
{
    return unitInfo->getProgramInfo (listId, programIndex, attributeId, attributeValue);
}
tresult PLUGIN_API OstrafenGuardedComponent::hasProgramPitchNames (Vst::ProgramListID listId, int32 programIndex)
{
    return unitInfo->hasProgramPitchNames (listId, programIndex);
}
tresult PLUGIN_API OstrafenGuardedComponent::getProgramPitchName (Vst::ProgramListID listId, int32 programIndex, int16 midiPitch,
                                                                  Vst::String128 name)
{
    return unitInfo->getProgramPitchName (listId, programIndex, midiPitch, name);
}
Vst::UnitID PLUGIN_API OstrafenGuardedComponent::getSelectedUnit()
{
    return unitInfo->getSelectedUnit();
}
tresult PLUGIN_API OstrafenGuardedComponent::selectUnit (Vst::UnitID unitId)
{
    return unitInfo->selectUnit (unitId);
}
tresult PLUGIN_API OstrafenGuardedComponent::getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 busIndex, int32 channel,
                                                           Vst::UnitID& unitId)
{
    return unitInfo->getUnitByBus (type, dir, busIndex, channel, unitId);
}
tresult PLUGIN_API OstrafenGuardedComponent::setUnitProgramData (int32 listOrUnitId, int32 programIndex, IBStream* data)
{
    return unitInfo->setUnitProgramData (listOrUnitId, programIndex, data);
}

tresult PLUGIN_API OstrafenGuardedComponent::connect (Vst::IConnectionPoint* other)
{
    // other is passed on unchanged, so the framework's component and the controller are connected
    // directly.
    return connectionPoint->connect (other);
}
tresult PLUGIN_API OstrafenGuardedComponent::disconnect (Vst::IConnectionPoint* other)
{
    return connectionPoint->disconnect (other);
}
tresult PLUGIN_API OstrafenGuardedComponent::notify (Vst::IMessage* message)
{
    return connectionPoint->notify (message);
}

uint32 PLUGIN_API OstrafenGuardedComponent::getProcessContextRequirements()
{
    // Returns whatever the framework's processor reports as the process-context fields it needs
    // from the host.
    return contextRequirements->getProcessContextRequirements();
}
