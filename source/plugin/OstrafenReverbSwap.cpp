#include "plugin/OstrafenReverbSwap.h"

#include <algorithm>
#include <cmath>

namespace
{
    // An offline call waits for the loader in steps this long (it signals loaderRan after each
    // run, so the step only bounds a missed signal).
    constexpr int offlineWaitMilliseconds = 1;
}

bool OstrafenReverbSwap::prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings,
                                  std::shared_ptr<const UserIr> ir, uint32_t id)
{
    for (auto& reverb : reverbs)
        reverb.release();
    reverbs[1].setUserIr (nullptr);

    // Reverb 0 plays, with room for the user IR handed over last; nothing is handed over or fading.
    ticket.reset();
    handOverDue.store (false, std::memory_order_relaxed);
    active = 0;
    fading = false;
    fadePosition = 0;
    numberOf = { id, 0 };
    playing.store (0, std::memory_order_release);

    rate = sampleRate;
    maxBlock = maxBlockSize;
    channels = numChannels;
    fadeLength = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (fadeSeconds * sampleRate)));
    reverbs[0].setUserIr (std::move (ir));
    reverbs[0].setNonRealtime (offlineShared.load (std::memory_order_relaxed));
    auto withIr = settings;
    withIr.userIrId = settings.userIrId != 0 ? id : 0;
    prepared = reverbs[0].prepare (sampleRate, maxBlockSize, numChannels, withIr);
    return prepared;
}

void OstrafenReverbSwap::release()
{
    for (auto& reverb : reverbs)
        reverb.release();
    prepared = false;
}

bool OstrafenReverbSwap::prepareIdle (std::shared_ptr<const UserIr> ir, uint32_t id, const Settings& settings)
{
    auto& next = reverbs[(size_t) (1 - playingReverb())];
    next.release();
    next.setUserIr (std::move (ir));
    auto withIr = settings;
    withIr.userIrId = id;
    next.setNonRealtime (offlineShared.load (std::memory_order_relaxed));
    if (next.prepare (rate, maxBlock, channels, withIr))
        return true;
    next.setUserIr (nullptr);
    return false;
}

void OstrafenReverbSwap::releaseIdle()
{
    auto& idle = reverbs[(size_t) (1 - playingReverb())];
    idle.release();
    idle.setUserIr (nullptr);
}

void OstrafenReverbSwap::setNonRealtime (bool shouldBeNonRealtime)
{
    offline = shouldBeNonRealtime;
    offlineShared.store (shouldBeNonRealtime, std::memory_order_relaxed);
    reverbs[(size_t) active].setNonRealtime (shouldBeNonRealtime);
    if (fading)
        reverbs[(size_t) (1 - active)].setNonRealtime (shouldBeNonRealtime);
}

void OstrafenReverbSwap::waitForDueHandOver()
{
    // Offline only: the loader publishes the file asked for during the last crossfade, which the
    // fade's end woke it for.
    while (handOverDue.load (std::memory_order_acquire))
        loaderRan.wait (offlineWaitMilliseconds);
}

void OstrafenReverbSwap::takeTicket()
{
    HandedOver handed;
    if (fading || ! ticket.take (handed))
        return;
    numberOf[(size_t) handed.reverb] = handed.id;
    if (handed.reverb == active)
    {
        // The playing reverb holds the IR already: nothing of the old one is left to hear.
        ticket.acknowledge();
        return;
    }
    fading = true;
    fadePosition = 0;
    reverbs[(size_t) handed.reverb].setNonRealtime (offline);
}

void OstrafenReverbSwap::process (const float* const* input, float* const* output, int numSamples, const Settings& settings)
{
    if (offline && ! fading)
        waitForDueHandOver();
    takeTicket();

    // The call's wake-ups, both reverbs' and the loader's: one system call at most.
    WakeBatch wakeUps;
    auto now = settings;
    now.userIrId = settings.userIrId != 0 ? numberOf[(size_t) active] : 0;
    reverbs[(size_t) active].process (input, output, numSamples, now, wakeUps);
    if (! fading)
        return;

    const int incoming = 1 - active;
    auto next = settings;
    next.userIrId = settings.userIrId != 0 ? numberOf[(size_t) incoming] : 0;
    float* incomingChannels[2] = { incomingOutput[0].data(), incomingOutput[1].data() };
    reverbs[(size_t) incoming].process (input, incomingChannels, numSamples, next, wakeUps);

    const int numChannels = reverbs[(size_t) active].getNumChannels();
    for (int j = 0; j < numSamples; ++j)
    {
        const float gain = fadePosition < fadeLength ? static_cast<float> (fadePosition) / static_cast<float> (fadeLength) : 1.0f;
        for (int c = 0; c < numChannels; ++c)
            output[c][j] += gain * (incomingOutput[(size_t) c][(size_t) j] - output[c][j]);
        fadePosition = std::min (fadePosition + 1, fadeLength);
    }
    if (fadePosition >= fadeLength)
    {
        active = incoming;
        fading = false;
        playing.store (active, std::memory_order_relaxed);
        ticket.acknowledge();
        if (loaderThread != nullptr)
            wakeUps.add (*loaderThread);
    }
}
