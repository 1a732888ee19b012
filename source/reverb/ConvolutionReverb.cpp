#include "reverb/ConvolutionReverb.h"

#include "reverb/IrLevel.h"
#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr uint32_t zeroTail = IrCatalogue::zeroTailLength;
    constexpr double nativeRate = IrCatalogue::nativeSampleRate;
    constexpr float halfPi = 1.57079632679489661923f;

    // The dry/wet ramp: smoothing factor exp(-gainSmoothingRate / (segments per second * s)).
    constexpr float gainSmoothingRate = 2200.0f;
    constexpr float gainSmoothingSeconds = 5.0f;

    // The updater never needs cancelling (its jobs are bounded); stopThread still takes a limit.
    constexpr int updaterStopMilliseconds = 2000;
    // Offline, the audio thread waits for the updater in slices of this length.
    constexpr int offlineWaitMilliseconds = 1;

    float sanitised (float value, float low, float high, float fallback)
    {
        if (std::isnan (value))
            return fallback;
        return std::clamp (value, low, high);
    }

    uint32_t internalBlockFor (int maxBlockSize)
    {
        const auto largest = static_cast<uint32_t> (std::clamp (maxBlockSize, static_cast<int> (ConvolutionEngine::minInternalBlockSize),
                                                                static_cast<int> (ConvolutionEngine::maxInternalBlockSize)));
        uint32_t block = ConvolutionEngine::minInternalBlockSize;
        while (block * 2 <= largest)
            block *= 2;
        return block;
    }
}

ConvolutionReverb::ConvolutionReverb()
    : updater (
        "IrUpdater", [] { DspThread::setCurrentThreadNiceLevel (updaterNiceLevel); }, [] {}, [this] { updaterJob(); })
{}

ConvolutionReverb::~ConvolutionReverb()
{
    release();
}

bool ConvolutionReverb::isSupportedRate (double rate)
{
    return std::isfinite (rate) && rate >= minSampleRate && rate <= maxSampleRate;
}

ConvolutionReverb::Settings ConvolutionReverb::sanitise (const Settings& settings)
{
    const Settings defaults;
    Settings result;
    result.decay = sanitised (settings.decay, 0.0f, 1.0f, defaults.decay);
    result.color = sanitised (settings.color, -1.0f, 1.0f, defaults.color);
    result.dryWet = sanitised (settings.dryWet, -1.0f, 1.0f, defaults.dryWet);
    result.irIndex = std::clamp (settings.irIndex, 0, IrCatalogue::numEntries - 1);
    result.preDelayMs = sanitised (settings.preDelayMs, 0.0f, PreDelay::maxMilliseconds, defaults.preDelayMs);
    result.reverse = settings.reverse;
    result.userIrId = settings.userIrId;
    return result;
}

uint32_t ConvolutionReverb::preparedIrLength (int choice, const UserIr* userIr) const
{
    if (isUserChoice (choice))
        return userIr == nullptr ? minimumIrLength : UserIrSource::preparedLength (*userIr, sampleRate, minimumIrLength, irCapacity);

    const uint32_t meaningful = irCatalogue[venueOf (choice)].length - zeroTail;
    const uint32_t converted = sampleRate == nativeRate ? meaningful
                                                        : SamplerateConverter::convertedLength (nativeRate, sampleRate, meaningful,
                                                                                                std::numeric_limits<uint32_t>::max());
    return std::max (converted, minimumIrLength);
}

size_t ConvolutionReverb::getAllocatedBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& buffer : setBuffers)
        for (const auto& channel : buffer)
            bytes += channel.capacity() * sizeof (float);
    for (const auto& slot : slots)
    {
        bytes += slot.engine.getAllocatedBytes();
        for (const auto& channel : slot.converted)
            bytes += channel.capacity() * sizeof (float);
    }
    if (const auto ir = userIrSource.get())
        for (const auto& channel : ir->channels)
            bytes += channel.capacity() * sizeof (float);
    return bytes + preDelay.getAllocatedBytes();
}

bool ConvolutionReverb::prepare (double newSampleRate, int maxBlock, int newNumChannels, const Settings& rawSettings)
{
    // The updater stops (finishing what it does) before anything it uses changes.
    release();
    numChannels = std::clamp (newNumChannels, 1, 2);
    if (! isSupportedRate (newSampleRate))
        return false;

    const auto settings = sanitise (rawSettings);
    sampleRate = newSampleRate;

    // Room for every venue and for the user IR held now (at most maxUserIrSeconds long).
    uint32_t longest = 0;
    for (int index = 0; index < IrCatalogue::numEntries; ++index)
        longest = std::max (longest, preparedIrLength (index));
    const auto userIr = userIrSource.get();
    if (userIr != nullptr)
        longest = std::max (longest, UserIrSource::preparedLength (*userIr, sampleRate, minimumIrLength,
                                                                   static_cast<uint32_t> (std::ceil (maxUserIrSeconds * sampleRate))));
    irCapacity = longest;
    userIrCapacitySeconds.store (static_cast<double> (irCapacity) / sampleRate, std::memory_order_relaxed);

    const uint32_t internalBlock = internalBlockFor (maxBlock);
    // process hands the engines calls of at most maxBlockSize.
    const auto longestCall = static_cast<uint32_t> (std::clamp (maxBlock, 1, maxBlockSize));
    for (auto& slot : slots)
    {
        if (! slot.engine.prepare (internalBlock, static_cast<uint8_t> (numChannels), longest, longestCall))
        {
            release();
            return false;
        }
        bufferLength = static_cast<uint32_t> (slot.engine.getIrSetBufferLength (longest));
        slot.engine.setNonRealtime (nonRealtime);
        if (sampleRate != nativeRate)
            for (int c = 0; c < numChannels; ++c)
                slot.converted[(size_t) c].assign (longest, 0.0f);
        slot.irIndex = -1;
        slot.setBuffer = { noBuffer, noBuffer };
    }
    for (auto& buffer : setBuffers)
        for (int c = 0; c < numChannels; ++c)
            buffer[(size_t) c].assign (bufferLength, 0.0f);

    // Slot 0 plays the current IR, shaped at the current settings, from the first block on.
    shaper.prepare (sampleRate, numChannels, settings.decay, settings.color);
    preDelay.prepare (sampleRate, numChannels, PreDelay::samplesFor (settings.preDelayMs, sampleRate));
    auto& first = slots[0];
    first.userIr = userIr;
    loadSource (first, irChoice (settings));
    shapeInto (first, 0);
    first.engine.setIr (bufferChannels (0).data(), bufferChannels (1).data(), first.irLength);  // set 1: zeros, silent
    first.setBuffer = { 0, 1 };

    // The audio side starts settled too: no change, no rebuild, gains at their targets.
    activeSlot = 0;
    activeIr = irChoice (settings);
    change = Change::none;
    changeIr = activeIr;
    changeTicketValue = 0;
    rebuildSeen = 0;
    rebuildWaiting = false;
    workRequestCount = 0;
    wakePending = false;
    updaterWakeDue = false;
    lastPostedDecay = settings.decay;
    lastPostedColor = settings.color;
    for (auto* ticket :
         { &changeTicket, &fedTicket, &readyTicket, &doneTicket, &rebuildTicket, &rebuildAcknowledged, &workRequested, &workDone })
        ticket->store (0);
    postedDecay.store (settings.decay);
    postedColor.store (settings.color);
    activeSlotShared.store (0);
    updaterTicket = 0;
    incomingBuildDue = false;
    rebuildCount = 0;

    const auto rate = static_cast<float> (sampleRate);
    gainSmoothing = std::exp (-gainSmoothingRate / ((rate / static_cast<float> (segmentLength)) * gainSmoothingSeconds));
    const float dryTarget = settings.dryWet < 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f - settings.dryWet);
    const float wetTarget = settings.dryWet > 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f + settings.dryWet);
    dryGain = nextDryGain = dryNow = dryTarget;
    wetGain = nextWetGain = wetNow = wetTarget;
    dryStep = wetStep = 0.0f;
    segmentPosition = 0;
    fadeLength = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (crossfadeSeconds * sampleRate)));
    fadeOutGains.resize (fadeLength);
    fadeInGains.resize (fadeLength);
    for (uint32_t i = 0; i < fadeLength; ++i)
    {
        const float phase = halfPi * static_cast<float> (i) / static_cast<float> (fadeLength);
        fadeOutGains[i] = std::cos (phase);
        fadeInGains[i] = std::sin (phase);
    }

    prepared = true;
    updater.startThread (juce::Thread::Priority::normal);
    return true;
}

void ConvolutionReverb::release()
{
    updater.stopThread (updaterStopMilliseconds);
    prepared = false;
    userIrCapacitySeconds.store (maxUserIrSeconds, std::memory_order_relaxed);
    // Every thread of the call's wake-up batches stops before any engine frees its workers.
    for (auto& slot : slots)
        slot.engine.stopWorkers();
    for (auto& slot : slots)
    {
        slot.engine.release();
        for (auto& channel : slot.converted)
            std::vector<float>().swap (channel);
        slot.source = {};
        slot.userIr = nullptr;
        slot.irIndex = -1;
        slot.setBuffer = { noBuffer, noBuffer };
    }
    for (auto& buffer : setBuffers)
        for (auto& channel : buffer)
            std::vector<float>().swap (channel);
    preDelay.release();
    std::vector<float>().swap (fadeOutGains);
    std::vector<float>().swap (fadeInGains);
}

void ConvolutionReverb::setNonRealtime (bool shouldBeNonRealtime)
{
    nonRealtime = shouldBeNonRealtime;
    for (auto& slot : slots)
        slot.engine.setNonRealtime (shouldBeNonRealtime);
}

// --- updater side ----------------------------------------------------------------------------

void ConvolutionReverb::loadSource (Slot& slot, int choice)
{
    slot.irIndex = choice;
    slot.reversed = isReversedChoice (choice);
    if (isUserChoice (choice))
    {
        // Prepared as a venue is (UserIrSource); none held (never asked for): silence.
        const auto* ir = slot.userIr.get();
        slot.irLength = preparedIrLength (choice, ir);
        if (ir != nullptr)
        {
            slot.sourceGain = UserIrSource::prepare (*ir, sampleRate, numChannels, minimumIrLength, irCapacity, slot.converted);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                slot.converted[(size_t) c].assign (slot.irLength, 0.0f);
            slot.sourceGain = 1.0f;
        }
        slot.source = { slot.converted[0].data(), slot.converted[1].data() };
        return;
    }

    const int irIndex = venueOf (choice);
    const auto& entry = irCatalogue[irIndex];
    const uint32_t meaningful = entry.length - zeroTail;
    const uint32_t length = preparedIrLength (irIndex);

    if (sampleRate == nativeRate)
    {
        // Read in place: the embedded entry holds length samples (its zero tail covers any padding).
        slot.source = { entry.left, entry.right };
    }
    else
    {
        const float* input[2] = { entry.left, entry.right };
        float* output[2] = { slot.converted[0].data(), slot.converted[1].data() };
        uint32_t converted = 0;
        SamplerateConverter::convert (nativeRate, sampleRate, input, output, meaningful, static_cast<uint32_t> (slot.converted[0].size()),
                                      converted, numChannels);
        for (int c = 0; c < numChannels; ++c)
            std::fill (output[c] + converted, output[c] + length, 0.0f);
        slot.source = { output[0], output[1] };
    }

    // Normalised at the IR's own rate (see IrLevel).
    const float* own[2] = { entry.left, entry.right };
    slot.sourceGain = IrLevel::gain (IrLevel::meanChannelEnergy (own, meaningful, numChannels), nativeRate, sampleRate);
    slot.irLength = length;
}

std::array<const float*, 2> ConvolutionReverb::bufferChannels (int buffer) const
{
    return { setBuffers[(size_t) buffer][0].data(), setBuffers[(size_t) buffer][1].data() };
}

// Shapes the slot's time-domain IR straight into a set buffer, then lays it out there in place
// (every engine is prepared alike, so the slot's own engine lays it out for either slot).
void ConvolutionReverb::shapeInto (Slot& slot, int buffer)
{
    float* destination[2] = { setBuffers[(size_t) buffer][0].data(), setBuffers[(size_t) buffer][1].data() };
    shaper.shape (slot.source.data(), slot.sourceGain, slot.irLength, destination, slot.irLength, slot.reversed);
    slot.engine.prepareIrSet (destination, slot.irLength);
}

void ConvolutionReverb::updaterJob()
{
    const uint32_t request = workRequested.load (std::memory_order_acquire);

    const uint32_t ticket = changeTicket.load (std::memory_order_acquire);
    if (ticket != updaterTicket)
    {
        updaterTicket = ticket;
        feedIncomingSlot (ticket);
        incomingBuildDue = true;
    }

    // The incoming slot borrows the playing slot's spare buffer only once every published
    // rebuild has been switched in (or dropped): until then the playing engine may still be on
    // its way to that very buffer.
    const bool changeUnderWay = doneTicket.load (std::memory_order_acquire) != ticket;
    const bool rebuildsSettled = rebuildAcknowledged.load (std::memory_order_acquire) == rebuildCount;
    if (changeUnderWay && incomingBuildDue && rebuildsSettled)
    {
        incomingBuildDue = false;
        buildIncomingSlot (ticket);
    }

    // The playing slot is rebuilt only while no change is under way and the last rebuild has
    // been switched in.
    if (! changeUnderWay)
    {
        incomingBuildDue = false;
        takeOverSpareBuffer();
        if (rebuildsSettled)
            rebuildActiveSlot();
    }

    workDone.store (request, std::memory_order_release);
    updaterFinished.signal();
}

void ConvolutionReverb::feedIncomingSlot (uint32_t ticket)
{
    // The audio thread no longer processes this slot (it published the ticket after its last
    // call), so the engine may be reset here. It plays the null (silent) set on both sides until
    // its IR has a buffer, so that the audio thread can feed it at once (setIr waits for the jobs
    // of the slot's last blocks before it repoints anything).
    auto& slot = slots[(size_t) changeSlot.load (std::memory_order_relaxed)];
    const int target = changeTarget.load (std::memory_order_relaxed);
    // A user IR is taken once, here, so that the length set now is the one built later.
    slot.userIr = isUserChoice (target) ? userIrSource.get() : nullptr;
    slot.engine.setIr (nullptr, nullptr, preparedIrLength (target, slot.userIr.get()));
    slot.setBuffer = { noBuffer, noBuffer };
    fedTicket.store (ticket, std::memory_order_release);
}

void ConvolutionReverb::buildIncomingSlot (uint32_t ticket)
{
    const int target = changeTarget.load (std::memory_order_relaxed);
    const int incomingIndex = changeSlot.load (std::memory_order_relaxed);
    auto& slot = slots[(size_t) incomingIndex];
    const auto& playing = slots[(size_t) (1 - incomingIndex)];
    const int lent = 1 - playing.setBuffer[playing.engine.getSelectedIrSet()];

    // A newer request makes this one moot.
    if (changeTicket.load (std::memory_order_acquire) != ticket)
        return;
    loadSource (slot, target);
    if (changeTicket.load (std::memory_order_acquire) != ticket)
        return;
    shapeInto (slot, lent);

    // The slot plays its null set, and no switch is asked of it before readyTicket.
    const auto irSet = static_cast<uint8_t> (1 - slot.engine.getSelectedIrSet());
    slot.engine.setUnselectedIrSet (bufferChannels (lent).data());
    slot.setBuffer[irSet] = lent;
    irBuilds.fetch_add (1, std::memory_order_relaxed);
    readySet.store (irSet, std::memory_order_relaxed);
    readyTicket.store (ticket, std::memory_order_release);
}

// After a change the new playing slot has only its selected buffer; the other one, which the
// outgoing slot played, becomes its spare. The outgoing slot first lets its last jobs finish and
// drops its IR, so nothing reads that buffer any more.
void ConvolutionReverb::takeOverSpareBuffer()
{
    auto& slot = slots[(size_t) activeSlotShared.load (std::memory_order_acquire)];
    const uint8_t spareSet = static_cast<uint8_t> (1 - slot.engine.getSelectedIrSet());
    if (slot.setBuffer[spareSet] != noBuffer)
        return;

    auto& outgoing = slots[(size_t) (1 - activeSlotShared.load (std::memory_order_relaxed))];
    outgoing.engine.setIr (nullptr, nullptr, 0);
    outgoing.setBuffer = { noBuffer, noBuffer };

    const int spare = 1 - slot.setBuffer[1 - spareSet];
    if (slot.engine.setUnselectedIrSet (bufferChannels (spare).data()))
        slot.setBuffer[spareSet] = spare;
}

void ConvolutionReverb::rebuildActiveSlot()
{
    const int slotIndex = activeSlotShared.load (std::memory_order_acquire);
    auto& slot = slots[(size_t) slotIndex];
    const auto set = static_cast<uint8_t> (1 - slot.engine.getSelectedIrSet());
    if (slot.setBuffer[set] == noBuffer)
        return;  // no spare yet
    if (! shaper.advance (postedDecay.load (std::memory_order_relaxed), postedColor.load (std::memory_order_relaxed)))
        return;

    if (rebuildHook != nullptr)
        rebuildHook (rebuildHookContext);
    shapeInto (slot, slot.setBuffer[set]);

    rebuilds.fetch_add (1, std::memory_order_relaxed);
    rebuildSlot.store (slotIndex, std::memory_order_relaxed);
    rebuildSet.store (set, std::memory_order_relaxed);
    rebuildTicket.store (++rebuildCount, std::memory_order_release);
}

// --- audio thread ----------------------------------------------------------------------------

void ConvolutionReverb::passThrough (const float* const* input, float* const* output, int numSamples) const
{
    if (numSamples <= 0)
        return;
    for (int c = 0; c < numChannels; ++c)
        std::copy (input[c], input[c] + numSamples, output[c]);
}

void ConvolutionReverb::process (const float* const* input, float* const* output, int numSamples, const Settings& settings)
{
    if (! prepared)
    {
        passThrough (input, output, numSamples);
        return;
    }

    const auto clean = sanitise (settings);
    // The call's wake-ups: the engines' workers first (their jobs have deadlines), the updater
    // last; one system call at most.
    WakeBatch wakeUps;
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const int chunk = std::min (maxBlockSize, numSamples - start);
        const float* in[2] = { input[0] + start, numChannels > 1 ? input[1] + start : nullptr };
        float* out[2] = { output[0] + start, numChannels > 1 ? output[1] + start : nullptr };
        processChunk (in, out, chunk, clean, wakeUps);
    }
    if (updaterWakeDue)
    {
        updaterWakeDue = false;
        wakeUps.add (updater);
    }
}

void ConvolutionReverb::requestWork() noexcept
{
    wakePending = true;
}

void ConvolutionReverb::publishWorkRequest() noexcept
{
    // Once per block, after every hand-over of the block start is published: offline, the
    // updater then sees the same state in every render, however fast it runs. In real time it is
    // woken at the end of the call, with the workers.
    if (! wakePending)
        return;

    wakePending = false;
    workRequested.store (++workRequestCount, std::memory_order_release);
    if (nonRealtime)
        updater.notify();
    else
        updaterWakeDue = true;
}

void ConvolutionReverb::waitForUpdater()
{
    while (workDone.load (std::memory_order_acquire) != workRequestCount)
        updaterFinished.wait (offlineWaitMilliseconds);
}

void ConvolutionReverb::acknowledgeRebuild() noexcept
{
    rebuildAcknowledged.store (rebuildSeen, std::memory_order_release);
}

void ConvolutionReverb::startChange (int irIndex)
{
    changeIr = irIndex;
    change = Change::awaitingFeed;
    changeTarget.store (irIndex, std::memory_order_relaxed);
    changeSlot.store (1 - activeSlot, std::memory_order_relaxed);
    changeTicket.store (++changeTicketValue, std::memory_order_release);
    requestWork();
}

void ConvolutionReverb::startOfBlock (const Settings& settings, uint32_t numSamples)
{
    auto& active = slots[(size_t) activeSlot].engine;
    auto& incoming = slots[(size_t) (1 - activeSlot)].engine;

    if (settings.decay != lastPostedDecay || settings.color != lastPostedColor)
    {
        lastPostedDecay = settings.decay;
        lastPostedColor = settings.color;
        postedDecay.store (settings.decay, std::memory_order_relaxed);
        postedColor.store (settings.color, std::memory_order_relaxed);
        requestWork();
    }

    if (rebuildWaiting && active.getSelectedIrSet() == rebuildWaitingSet)
    {
        rebuildWaiting = false;
        setSwitches.fetch_add (1, std::memory_order_relaxed);
        acknowledgeRebuild();
        requestWork();
    }

    // A new IR choice starts a change; one that arrives before the incoming slot's set is
    // requested replaces it (or cancels it), later ones wait for the crossfade to end.
    const int wanted = irChoice (settings);
    if (change == Change::none)
    {
        if (wanted != activeIr)
            startChange (wanted);
    }
    else if ((change == Change::awaitingFeed || change == Change::feeding) && wanted != changeIr)
    {
        if (wanted == activeIr)
        {
            change = Change::none;
            doneTicket.store (changeTicketValue, std::memory_order_release);
            requestWork();
        }
        else
        {
            startChange (wanted);
        }
    }

    publishWorkRequest();
    if (nonRealtime)
        waitForUpdater();

    const uint32_t published = rebuildTicket.load (std::memory_order_acquire);
    if (published != rebuildSeen)
    {
        rebuildSeen = published;
        if (rebuildSlot.load (std::memory_order_relaxed) == activeSlot)
        {
            rebuildWaitingSet = rebuildSet.load (std::memory_order_relaxed);
            active.requestIrSet (rebuildWaitingSet);
            rebuildWaiting = true;
        }
        else
        {
            acknowledgeRebuild();  // built for a slot that has since faded out
        }
    }

    if (change == Change::awaitingFeed && fedTicket.load (std::memory_order_acquire) == changeTicketValue)
    {
        // The incoming engine's stages complete their blocks one internal block after the
        // playing engine's (every stage block divides the tail partition): the blocks where
        // either wakes all its workers never coincide, nor does its set switch with the other's.
        incoming.alignClock (active.getClockPosition() + ConvolutionEngine::tailPartitionSize - active.getInternalBlockSize());
        change = Change::feeding;
    }
    if (change == Change::feeding && readyTicket.load (std::memory_order_acquire) == changeTicketValue)
    {
        incomingSet = readySet.load (std::memory_order_relaxed);
        incoming.requestIrSet (incomingSet);
        change = Change::switching;
    }
    if (change == Change::switching && incoming.getSelectedIrSet() == incomingSet)
    {
        // Muted until now: at least the unmute lead plays before the fade.
        settleRemaining = std::max (incoming.getIrSetSettleSamples(), incoming.getUnmuteLeadSamples());
        change = Change::settling;
    }
    if (change == Change::settling && settleRemaining == 0)
    {
        change = Change::fading;
        fadePosition = 0;
    }

    // Nobody hears the incoming engine before the fade: until its unmute lead before the fade, it
    // is muted (keeping its input history), so that the audio thread does not run two engines'
    // worth for the whole change. It stays muted through a block after which the lead still fits.
    if (change == Change::feeding || change == Change::switching)
        incoming.setInlineOutputMuted (true);
    if (change == Change::settling)
        incoming.setInlineOutputMuted (settleRemaining >= incoming.getUnmuteLeadSamples() + numSamples);
}

void ConvolutionReverb::processChunk (const float* const* input, float* const* output, int numSamples, const Settings& settings,
                                      WakeBatch& wakeUps)
{
    startOfBlock (settings, static_cast<uint32_t> (numSamples));

    const float dryTarget = settings.dryWet < 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f - settings.dryWet);
    const float wetTarget = settings.dryWet > 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f + settings.dryWet);
    applyGains (input, numSamples, dryTarget, wetTarget);

    const auto n = static_cast<uint32_t> (numSamples);
    float* wetChannels[2] = { wetInput[0].data(), wetInput[1].data() };
    preDelay.process (wetChannels, n, PreDelay::samplesFor (settings.preDelayMs, sampleRate));
    const float* wetIn[2] = { wetInput[0].data(), wetInput[1].data() };
    float* activeOut[2] = { wetActive[0].data(), wetActive[1].data() };
    slots[(size_t) activeSlot].engine.process (wetIn, activeOut, n, wakeUps);

    const bool incomingPlays = change != Change::none && change != Change::awaitingFeed;
    if (incomingPlays)
    {
        float* incomingOut[2] = { wetIncoming[0].data(), wetIncoming[1].data() };
        slots[(size_t) (1 - activeSlot)].engine.process (wetIn, incomingOut, n, wakeUps);
    }

    if (change == Change::settling)
        settleRemaining -= std::min (settleRemaining, n);
    if (change == Change::fading)
        mixWet (numSamples);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* dry = dryBlock[(size_t) c].data();
        const float* wet = wetActive[(size_t) c].data();
        float* out = output[c];
        for (int j = 0; j < numSamples; ++j)
            out[j] = dry[j] + wet[j];
    }

    if (change == Change::fading && fadePosition >= fadeLength)
    {
        // The incoming slot plays alone now; the outgoing one becomes idle.
        activeSlot = 1 - activeSlot;
        activeIr = changeIr;
        change = Change::none;
        if (rebuildWaiting)
        {
            rebuildWaiting = false;
            acknowledgeRebuild();
        }
        activeSlotShared.store (activeSlot, std::memory_order_relaxed);
        doneTicket.store (changeTicketValue, std::memory_order_release);
        requestWork();
    }
}

void ConvolutionReverb::mixWet (int numSamples)
{
    for (int j = 0; j < numSamples; ++j)
    {
        float outgoing = 0.0f, incoming = 1.0f;
        if (fadePosition < fadeLength)
        {
            outgoing = fadeOutGains[fadePosition];
            incoming = fadeInGains[fadePosition];
            ++fadePosition;
        }
        for (int c = 0; c < numChannels; ++c)
            wetActive[(size_t) c][(size_t) j] =
                outgoing * wetActive[(size_t) c][(size_t) j] + incoming * wetIncoming[(size_t) c][(size_t) j];
    }
}

void ConvolutionReverb::applyGains (const float* const* input, int numSamples, float dryTarget, float wetTarget)
{
    const float c = gainSmoothing;
    for (int j = 0; j < numSamples; ++j)
    {
        if (segmentPosition == 0)
        {
            nextDryGain = c * dryGain + (dryTarget - c * dryTarget);
            nextWetGain = c * wetGain + (wetTarget - c * wetTarget);
            if (nextDryGain == dryGain)
                nextDryGain = dryTarget;
            if (nextWetGain == wetGain)
                nextWetGain = wetTarget;
            dryStep = (nextDryGain - dryGain) / static_cast<float> (segmentLength);
            wetStep = (nextWetGain - wetGain) / static_cast<float> (segmentLength);
            dryNow = dryGain;
            wetNow = wetGain;
        }

        for (int channel = 0; channel < numChannels; ++channel)
        {
            float x = input[channel][j];
            // Non-finite input enters neither path.
            if (! std::isfinite (x))
                x = 0.0f;
            dryBlock[(size_t) channel][(size_t) j] = dryNow * x;
            wetInput[(size_t) channel][(size_t) j] = wetNow * x;
        }
        dryNow += dryStep;
        wetNow += wetStep;

        if (++segmentPosition == segmentLength)
        {
            segmentPosition = 0;
            dryGain = nextDryGain;
            wetGain = nextWetGain;
        }
    }
}
