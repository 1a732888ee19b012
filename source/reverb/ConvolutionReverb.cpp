#include "reverb/ConvolutionReverb.h"

#include "reverb/IrLevel.h"
#include "reverb/SamplerateConverter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    constexpr uint32_t zeroTail = IrCatalogue::zeroTailLength;
    constexpr double nativeRate = IrCatalogue::nativeSampleRate;

    // The dry/wet ramp: smoothing factor exp(-gainSmoothingRate / (segments per second * s)).
    constexpr float gainSmoothingRate = 2200.0f;
    constexpr float gainSmoothingSeconds = 5.0f;

    // Offline, the audio thread waits for the updater in slices of this length.
    constexpr int offlineWaitMilliseconds = 1;
    constexpr int highestNiceLevel = 19;  // the last an ordinary thread can take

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

ConvolutionReverb::ConvolutionReverb() : updater (sharedUpdater().getThread())
{}

SharedWorker& ConvolutionReverb::sharedUpdater()
{
    // Until the process ends: a WakeBatch chain may lead through it at any time (SharedWorker.h).
    static SharedWorker builder ("IrUpdater", -1, [] { DspThread::setCurrentThreadNiceLevel (updaterNiceLevel()); });
    return builder;
}

int ConvolutionReverb::updaterNiceLevel() noexcept
{
    // The main thread's level (Linux keeps one per thread; the main thread's id is the process's).
    errno = 0;
    const int processLevel = getpriority (PRIO_PROCESS, static_cast<id_t> (getpid()));
    return std::min (highestNiceLevel, (errno == 0 ? processLevel : 0) + updaterNiceSteps);
}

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
    size_t bytes = engine.getAllocatedBytes();
    for (const auto& buffer : setBuffers)
        for (const auto& channel : buffer)
            bytes += channel.capacity() * sizeof (float);
    for (const auto& slot : slots)
        for (const auto& channel : slot.converted)
            bytes += channel.capacity() * sizeof (float);
    if (const auto ir = userIrSource.get())
        for (const auto& channel : ir->channels)
            bytes += channel.capacity() * sizeof (float);
    return bytes + preDelay.getAllocatedBytes();
}

bool ConvolutionReverb::prepare (double newSampleRate, int maxBlock, int newNumChannels, const Settings& rawSettings)
{
    // The updater leaves (finishing what it does for this reverb) before anything it uses changes.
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
    // Two IR channels per set (the venues'), four only for a true-stereo IR held now.
    const int room =
        userIr != nullptr ? std::max (numChannels, UserIrSource::setChannelsFor (*userIr, numChannels, maxSetChannels)) : numChannels;

    const uint32_t internalBlock = internalBlockFor (maxBlock);
    // process hands the engine calls of at most maxBlockSize.
    const auto longestCall = static_cast<uint32_t> (std::clamp (maxBlock, 1, maxBlockSize));
    if (! engine.prepare (internalBlock, static_cast<uint8_t> (numChannels), longest, longestCall))
    {
        release();
        return false;
    }
    bufferLength = static_cast<uint32_t> (engine.getIrSetBufferLength (longest));
    engine.setNonRealtime (nonRealtime);
    for (auto& slot : slots)
    {
        if (sampleRate != nativeRate)
            for (int c = 0; c < room; ++c)
                slot.converted[(size_t) c].assign (longest, 0.0f);
        slot.irIndex = -1;
    }
    for (auto& buffer : setBuffers)
        for (int c = 0; c < room; ++c)
            buffer[(size_t) c].assign (bufferLength, 0.0f);
    irChannelRoom.store (room, std::memory_order_relaxed);

    // Set 0 plays the current IR, shaped at the current settings, from the first block on; set 1
    // waits for the first change.
    shaper.prepare (sampleRate, settings.decay, settings.color);
    preDelay.prepare (sampleRate, numChannels, PreDelay::samplesFor (settings.preDelayMs, sampleRate));
    playingSlot = 0;
    auto& first = slots[0];
    first.userIr = userIr;
    loadSource (first, irChoice (settings));
    shapeInto (first, 0);
    const auto set0 = setPointers (0);
    const auto set1 = setPointers (1);
    engine.setIr (set0.data(), set1.data(), first.irLength, static_cast<uint8_t> (first.channels));

    // The audio side starts settled too: no change, gains at their targets.
    activeIr = irChoice (settings);
    changeAsked = false;
    updaterWakeDue = false;
    handOver.reset ({ activeIr, settings.decay, settings.color });

    const auto rate = static_cast<float> (sampleRate);
    gainSmoothing = std::exp (-gainSmoothingRate / ((rate / static_cast<float> (segmentLength)) * gainSmoothingSeconds));
    const float dryTarget = settings.dryWet < 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f - settings.dryWet);
    const float wetTarget = settings.dryWet > 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f + settings.dryWet);
    dryGain = nextDryGain = dryNow = dryTarget;
    wetGain = nextWetGain = wetNow = wetTarget;
    dryStep = wetStep = 0.0f;
    segmentPosition = 0;
    choiceFade = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (crossfadeSeconds * sampleRate)));
    reshapeFade = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (reshapeFadeSeconds * sampleRate)));

    prepared = true;
    // Without the updater (no thread could be started) the IR stays as prepared.
    sharedUpdater().attach (*this);
    return true;
}

void ConvolutionReverb::release()
{
    sharedUpdater().detach (*this);
    prepared = false;
    userIrCapacitySeconds.store (maxUserIrSeconds, std::memory_order_relaxed);
    irChannelRoom.store (0, std::memory_order_relaxed);
    engine.release();
    for (auto& slot : slots)
    {
        for (auto& channel : slot.converted)
            std::vector<float>().swap (channel);
        slot.source = {};
        slot.userIr = nullptr;
        slot.irIndex = -1;
    }
    for (auto& buffer : setBuffers)
        for (auto& channel : buffer)
            std::vector<float>().swap (channel);
    preDelay.release();
}

void ConvolutionReverb::setNonRealtime (bool shouldBeNonRealtime)
{
    nonRealtime = shouldBeNonRealtime;
    engine.setNonRealtime (shouldBeNonRealtime);
}

// --- updater side ----------------------------------------------------------------------------

void ConvolutionReverb::loadSource (Slot& slot, int choice)
{
    slot.irIndex = choice;
    slot.reversed = isReversedChoice (choice);
    slot.channels = numChannels;
    if (isUserChoice (choice))
    {
        // Prepared as a venue is (UserIrSource); none held (never asked for): silence.
        const auto* ir = slot.userIr.get();
        slot.irLength = preparedIrLength (choice, ir);
        if (ir != nullptr)
        {
            const int room = irChannelRoom.load (std::memory_order_relaxed);
            slot.channels = UserIrSource::setChannelsFor (*ir, numChannels, room);
            slot.sourceGain = UserIrSource::prepare (*ir, sampleRate, numChannels, room, minimumIrLength, irCapacity, slot.converted);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                slot.converted[(size_t) c].assign (slot.irLength, 0.0f);
            slot.sourceGain = 1.0f;
        }
        for (size_t c = 0; c < slot.source.size(); ++c)
            slot.source[c] = slot.converted[c].data();
        return;
    }

    const int irIndex = venueOf (choice);
    const auto& entry = irCatalogue[irIndex];
    const uint32_t meaningful = entry.length - zeroTail;
    const uint32_t length = preparedIrLength (irIndex);

    if (sampleRate == nativeRate)
    {
        // Read in place: the embedded entry holds length samples (its zero tail covers any padding).
        slot.source = { entry.left, entry.right, nullptr, nullptr };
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
        slot.source = { output[0], output[1], nullptr, nullptr };
    }

    // Normalised at the IR's own rate (see IrLevel).
    const float* own[2] = { entry.left, entry.right };
    slot.sourceGain = IrLevel::gain (IrLevel::meanChannelEnergy (own, meaningful, numChannels), nativeRate, sampleRate);
    slot.irLength = length;
}

std::array<float*, ConvolutionReverb::maxSetChannels> ConvolutionReverb::setPointers (int set)
{
    std::array<float*, maxSetChannels> channels {};
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c] = setBuffers[(size_t) set][c].data();
    return channels;
}

// Shapes the slot's time-domain IR straight into a set's buffer, then lays it out there in place,
// and tells the engine the set's channel count: the updater writes the set not selected; prepare
// writes set 0 before the engine has an IR, and setIr then takes the count.
void ConvolutionReverb::shapeInto (Slot& slot, int set)
{
    const auto destination = setPointers (set);
    shaper.shape (slot.source.data(), slot.channels, slot.sourceGain, slot.irLength, destination.data(), slot.irLength, slot.reversed);
    engine.prepareIrSet (destination.data(), slot.irLength, static_cast<uint8_t> (slot.channels));
    if (engine.hasIr())
        engine.setUnselectedIrSet (destination.data(), static_cast<uint8_t> (slot.channels));
}

// One set at a time, into the set that does not play, and only once the engine plays the last
// one alone (handOver.isIdle): a new IR choice first, else the next reshaping step.
void ConvolutionReverb::updaterJob()
{
    const uint32_t request = handOver.runRequested();

    if (handOver.isIdle())
    {
        const auto wish = handOver.wish();
        const auto set = static_cast<uint8_t> (1 - engine.getSelectedIrSet());
        if (wish.choice != slots[(size_t) playingSlot].irIndex)
        {
            // Decay and colour as they have been smoothed so far; reshaping goes on after.
            auto& next = slots[(size_t) (1 - playingSlot)];
            // A user IR is taken once, here, so that the length built is the one played.
            next.userIr = isUserChoice (wish.choice) ? userIrSource.get() : nullptr;
            loadSource (next, wish.choice);
            shapeInto (next, set);
            playingSlot = 1 - playingSlot;
            irBuilds.fetch_add (1, std::memory_order_relaxed);
            handOver.publish (set, true, wish.choice, next.irLength);
        }
        else if (shaper.advance (wish.decay, wish.color))
        {
            if (rebuildHook != nullptr)
                rebuildHook (rebuildHookContext);
            auto& slot = slots[(size_t) playingSlot];
            shapeInto (slot, set);
            rebuilds.fetch_add (1, std::memory_order_relaxed);
            handOver.publish (set, false, wish.choice, slot.irLength);
        }
    }

    handOver.runDone (request);
    updaterFinished.signal();
}

void ConvolutionReverb::runPendingWork()
{
    if (handOver.isRunPending())
        updaterJob();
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

// Offline the updater runs at once and the audio thread waits for it, so that it sees the same
// state in every render, however fast it runs; in real time it is woken at the end of the call,
// with the workers.
void ConvolutionReverb::requestWork() noexcept
{
    handOver.requestWork();
    if (! nonRealtime)
    {
        updaterWakeDue = true;
        return;
    }
    updater.notify();
    while (! handOver.isWorkDone())
        updaterFinished.wait (offlineWaitMilliseconds);
}

void ConvolutionReverb::startOfBlock (const Settings& settings)
{
    // The change asked of the engine is over: the updater may build the next set.
    if (changeAsked && ! engine.isChangingIrSet())
    {
        changeAsked = false;
        if (asked.isNewChoice)
            activeIr = asked.choice;
        else
            setSwitches.fetch_add (1, std::memory_order_relaxed);
        handOver.confirm (asked.ticket);
        requestWork();
    }

    if (handOver.post ({ irChoice (settings), settings.decay, settings.color }))
        requestWork();

    if (! changeAsked && handOver.take (asked))
    {
        engine.requestIrSet (asked.set, asked.isNewChoice ? choiceFade : reshapeFade, asked.irLength);
        changeAsked = true;
    }
}

void ConvolutionReverb::processChunk (const float* const* input, float* const* output, int numSamples, const Settings& settings,
                                      WakeBatch& wakeUps)
{
    startOfBlock (settings);

    const float dryTarget = settings.dryWet < 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f - settings.dryWet);
    const float wetTarget = settings.dryWet > 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f + settings.dryWet);
    applyGains (input, numSamples, dryTarget, wetTarget);

    const auto n = static_cast<uint32_t> (numSamples);
    float* wetChannels[2] = { wetInput[0].data(), wetInput[1].data() };
    preDelay.process (wetChannels, n, PreDelay::samplesFor (settings.preDelayMs, sampleRate));
    const float* wetIn[2] = { wetInput[0].data(), wetInput[1].data() };
    float* wetOut[2] = { wetOutput[0].data(), wetOutput[1].data() };
    engine.process (wetIn, wetOut, n, wakeUps);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* dry = dryBlock[(size_t) c].data();
        const float* wet = wetOutput[(size_t) c].data();
        float* out = output[c];
        for (int j = 0; j < numSamples; ++j)
            out[j] = dry[j] + wet[j];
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
