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

    // Offline, the audio thread waits for the updater in slices of this length.
    constexpr int offlineWaitMilliseconds = 1;

    float sanitised (float value, float low, float high, float fallback)
    {
        if (std::isnan (value))
            return fallback;
        return std::clamp (value, low, high);
    }

    template <size_t n>
    size_t bytesOf (const std::array<IrBuffer, n>& channels)
    {
        size_t bytes = 0;
        for (const auto& channel : channels)
            bytes += channel.getBytes();
        return bytes;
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

// What the engine reads while the reverb's input and pre-delay are silent: never written.
alignas (64) const std::array<float, ConvolutionReverb::maxBlockSize> ConvolutionReverb::silentBlock {};

ConvolutionReverb::ConvolutionReverb() : updater (sharedUpdater().getThread())
{}

SharedWorker& ConvolutionReverb::sharedUpdater()
{
    return WorkerPool::get().irBuilder();
}

int ConvolutionReverb::updaterNiceLevel() noexcept
{
    return WorkerPool::irBuilderNiceLevel();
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

ConvolutionReverb::HeapUse ConvolutionReverb::getHeapUse() const noexcept
{
    HeapUse use;
    use.engine = engine.getAllocatedBytes();
    use.irSets = irSetBytes.load (std::memory_order_relaxed);
    use.irSources = irSourceBytes.load (std::memory_order_relaxed);
    if (const auto ir = userIrSource.get())
        for (const auto& channel : ir->channels)
            use.userIr += channel.capacity() * sizeof (float);
    use.preDelay = preDelay.getAllocatedBytes();
    return use;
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
    engine.setNonRealtime (nonRealtime);
    irChannelRoom.store (room, std::memory_order_relaxed);

    // Set 0 plays the current IR, shaped at the current settings, from the first block on; set 1
    // (none yet: silence) waits for the first change, which the updater sizes it for.
    shaper.prepare (sampleRate, settings.decay, settings.color);
    preDelay.prepare (sampleRate, numChannels, PreDelay::samplesFor (settings.preDelayMs, sampleRate));
    playingSlot = 0;
    auto& first = slots[0];
    first.userIr = userIr;
    if (! loadSource (first, irChoice (settings)) || ! fitSet (0, first.irLength, first.channels))
    {
        release();
        return false;
    }
    shapeInto (first, 0);
    const auto set0 = setPointers (0);
    engine.setIr (set0.data(), nullptr, first.irLength, static_cast<uint8_t> (first.channels));
    countHeldBytes();

    // The audio side starts settled too: no change, gains at their targets.
    activeIr = irChoice (settings);
    changeAsked = false;
    updaterWakeDue = false;
    handOver.reset ({ activeIr, settings.decay, settings.color });

    const float dryTarget = settings.dryWet < 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f - settings.dryWet);
    const float wetTarget = settings.dryWet > 0.0f ? curves.gain.back() : ReverbCurves::lookup (curves.gain, 1.0f + settings.dryWet);
    gains.prepare (sampleRate, dryTarget, wetTarget);
    silentRun = preDelay.getSilenceSpan();  // the pre-delay's line starts silent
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
        releaseSource (slot);
    for (auto& buffer : setBuffers)
        for (auto& channel : buffer)
            channel.release();
    countHeldBytes();
    preDelay.release();
}

void ConvolutionReverb::countHeldBytes()
{
    irSetBytes.store (bytesOf (setBuffers[0]) + bytesOf (setBuffers[1]), std::memory_order_relaxed);
    irSourceBytes.store (bytesOf (slots[0].converted) + bytesOf (slots[1].converted), std::memory_order_relaxed);
}

void ConvolutionReverb::setNonRealtime (bool shouldBeNonRealtime)
{
    nonRealtime = shouldBeNonRealtime;
    engine.setNonRealtime (shouldBeNonRealtime);
}

// --- updater side ----------------------------------------------------------------------------

bool ConvolutionReverb::loadSource (Slot& slot, int choice)
{
    slot.irIndex = choice;
    slot.reversed = isReversedChoice (choice);
    slot.channels = numChannels;
    if (isUserChoice (choice))
    {
        // Prepared as a venue is (UserIrSource); none held (never asked for): silence.
        const auto* ir = slot.userIr.get();
        slot.irLength = preparedIrLength (choice, ir);
        const int room = irChannelRoom.load (std::memory_order_relaxed);
        UserIrSource::Sources own {};
        if (ir != nullptr)
            slot.channels = UserIrSource::setChannelsFor (*ir, numChannels, room);
        if (ir != nullptr && UserIrSource::playsInPlace (*ir, sampleRate, numChannels, room, minimumIrLength, own, slot.sourceGain))
        {
            // Its own samples are the source: no copy (the slot holds the IR while it plays).
            for (auto& channel : slot.converted)
                channel.release();
            slot.source = own;
            return true;
        }
        if (ir != nullptr)
        {
            slot.sourceGain = UserIrSource::prepare (*ir, sampleRate, numChannels, room, minimumIrLength, irCapacity, slot.converted);
        }
        else
        {
            for (int c = 0; c < numChannels; ++c)
                if (slot.converted[(size_t) c].resize (slot.irLength))
                    std::fill (slot.converted[(size_t) c].data(), slot.converted[(size_t) c].data() + slot.irLength, 0.0f);
            slot.sourceGain = 1.0f;
        }
        releaseUnusedChannels (slot);
        for (size_t c = 0; c < slot.source.size(); ++c)
            slot.source[c] = slot.converted[c].data();
        return holdsSource (slot);
    }

    const int irIndex = venueOf (choice);
    const auto& entry = irCatalogue[irIndex];
    const uint32_t meaningful = entry.length - zeroTail;
    const uint32_t length = preparedIrLength (irIndex);
    slot.irLength = length;

    // Normalised at the IR's own rate (see IrLevel).
    const float* own[2] = { entry.left, entry.right };
    slot.sourceGain = IrLevel::gain (IrLevel::meanChannelEnergy (own, meaningful, numChannels), nativeRate, sampleRate);

    if (sampleRate == nativeRate)
    {
        // Read in place: the embedded entry holds length samples (its zero tail covers any padding).
        slot.source = { entry.left, entry.right, nullptr, nullptr };
        for (auto& channel : slot.converted)
            channel.release();
        return true;
    }

    releaseUnusedChannels (slot);
    for (int c = 0; c < numChannels; ++c)
        slot.converted[(size_t) c].resize (length);
    slot.source = { slot.converted[0].data(), slot.converted[1].data(), nullptr, nullptr };
    if (! holdsSource (slot))
        return false;
    float* output[2] = { slot.converted[0].data(), slot.converted[1].data() };
    uint32_t converted = 0;
    SamplerateConverter::convert (nativeRate, sampleRate, own, output, meaningful, length, converted, numChannels);
    for (int c = 0; c < numChannels; ++c)
        std::fill (output[c] + converted, output[c] + length, 0.0f);
    return true;
}

// The converted channels an earlier IR of more channels (true stereo) left.
void ConvolutionReverb::releaseUnusedChannels (Slot& slot)
{
    for (auto c = static_cast<size_t> (slot.channels); c < slot.converted.size(); ++c)
        slot.converted[c].release();
}

bool ConvolutionReverb::holdsSource (const Slot& slot) const noexcept
{
    for (int c = 0; c < slot.channels; ++c)
        if (slot.source[(size_t) c] == nullptr)
            return false;
    return true;
}

std::array<float*, ConvolutionReverb::maxSetChannels> ConvolutionReverb::setPointers (int set)
{
    std::array<float*, maxSetChannels> channels {};
    for (size_t c = 0; c < channels.size(); ++c)
        channels[c] = setBuffers[(size_t) set][c].data();
    return channels;
}

// Shapes the slot's time-domain IR straight into a set's buffer (sized by fitSet or makeRoom for
// the slot's channels), then lays it out there in place.
void ConvolutionReverb::shapeInto (Slot& slot, int set)
{
    const auto destination = setPointers (set);
    shaper.shape (slot.source.data(), slot.channels, slot.sourceGain, slot.irLength, destination.data(), slot.irLength, slot.reversed);
    engine.prepareIrSet (destination.data(), slot.irLength, static_cast<uint8_t> (slot.channels));
}

bool ConvolutionReverb::fitSet (int set, uint32_t irLength, int channels)
{
    const size_t length = engine.getIrSetBufferLength (irLength);
    bool held = length > 0;
    auto& buffers = setBuffers[(size_t) set];
    for (int c = 0; c < maxSetChannels; ++c)
        if (c < channels)
            held = buffers[(size_t) c].resize (length) && held;
        else
            buffers[(size_t) c].release();
    return held;
}

void ConvolutionReverb::releaseSource (Slot& slot)
{
    for (auto& channel : slot.converted)
        channel.release();
    slot.source = {};
    slot.userIr = nullptr;
    slot.irIndex = -1;
}

// Updater, with nothing left to build: the set that does not play and the source of the choice
// that played before are only needed for the next build, which makes them anew at its own size.
void ConvolutionReverb::releaseIdle (uint8_t set)
{
    if (! setBuffers[set][0].empty() && engine.setUnselectedIrSet (nullptr))
        for (auto& channel : setBuffers[set])
            channel.release();
    releaseSource (slots[(size_t) (1 - playingSlot)]);
}

// Updater: sizes the set that does not play for an IR of irLength samples and points the engine
// at it (it reads nothing there until the change to it); false when memory is short (the engine
// then reads silence there) or the engine refuses.
bool ConvolutionReverb::makeRoom (uint8_t set, uint32_t irLength, int channels)
{
    const bool held = fitSet (set, irLength, channels);
    const auto pointers = setPointers (set);
    return engine.setUnselectedIrSet (held ? pointers.data() : nullptr, static_cast<uint8_t> (channels)) && held;
}

// One set at a time, into the set that does not play, and only once the engine plays the last
// one alone (handOver.isIdle): a new IR choice first, else the next reshaping step; with nothing
// to build, the idle set and source are freed.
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
            if (loadSource (next, wish.choice) && makeRoom (set, next.irLength, next.channels))
            {
                shapeInto (next, set);
                playingSlot = 1 - playingSlot;
                irBuilds.fetch_add (1, std::memory_order_relaxed);
                handOver.publish (set, true, wish.choice, next.irLength);
            }
        }
        else if (shaper.advance (wish.decay, wish.color))
        {
            if (rebuildHook != nullptr)
                rebuildHook (rebuildHookContext);
            auto& slot = slots[(size_t) playingSlot];
            if (makeRoom (set, slot.irLength, slot.channels))
            {
                shapeInto (slot, set);
                rebuilds.fetch_add (1, std::memory_order_relaxed);
                handOver.publish (set, false, wish.choice, slot.irLength);
            }
        }
        else
        {
            releaseIdle (set);
        }
    }

    countHeldBytes();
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
    // The call's wake-ups: the engines' workers first (their jobs have deadlines), the updater
    // last; one system call at most.
    WakeBatch wakeUps;
    process (input, output, numSamples, settings, wakeUps);
}

void ConvolutionReverb::process (const float* const* input, float* const* output, int numSamples, const Settings& settings,
                                 WakeBatch& wakeUps)
{
    if (! prepared)
    {
        passThrough (input, output, numSamples);
        return;
    }

    const auto clean = sanitise (settings);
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
    if (! WorkerPool::hasWorkers())
    {
        runPendingWork();  // a forked child has no updater: the build runs here (WorkerPool.h)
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
    const auto n = static_cast<uint32_t> (numSamples);
    const uint32_t delay = PreDelay::samplesFor (settings.preDelayMs, sampleRate);

    // Silent input with only zeros in the pre-delay's line: the dry path and the pre-delay give
    // zeros whatever the gains and taps, so they only move on, and the engine's output (zeros too
    // once it skips) is the output.
    const bool silent = isSilent (input, numSamples);
    const bool quiet = silent && silentRun >= preDelay.getSilenceSpan() && silenceSkipping;
    silentRun = silent ? silentRun + n : 0;
    if (quiet)
    {
        quietSamples += n;
        gains.advance (n, dryTarget, wetTarget);
        preDelay.skipSilence (n, delay);
        const float* zeros[2] = { silentBlock.data(), silentBlock.data() };
        engine.process (zeros, output, n, &wakeUps);
        return;
    }

    float* dryChannels[2] = { dryBlock[0].data(), dryBlock[1].data() };
    float* wetChannels[2] = { wetInput[0].data(), wetInput[1].data() };
    gains.apply (input, dryChannels, wetChannels, numChannels, n, dryTarget, wetTarget);
    preDelay.process (wetChannels, n, delay);
    const float* wetIn[2] = { wetInput[0].data(), wetInput[1].data() };
    float* wetOut[2] = { wetOutput[0].data(), wetOutput[1].data() };
    engine.process (wetIn, wetOut, n, &wakeUps);

    for (int c = 0; c < numChannels; ++c)
    {
        const float* dry = dryBlock[(size_t) c].data();
        const float* wet = wetOutput[(size_t) c].data();
        float* out = output[c];
        for (int j = 0; j < numSamples; ++j)
            out[j] = dry[j] + wet[j];
    }
}

bool ConvolutionReverb::isSilent (const float* const* input, int numSamples) const noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (int j = 0; j < numSamples; ++j)
            if (input[c][j] != 0.0f && std::isfinite (input[c][j]))
                return false;
    return true;
}
