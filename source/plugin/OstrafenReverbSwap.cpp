#include "plugin/OstrafenReverbSwap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
    // A converted IR's length rounds up by a sample of the session's rate at most.
    constexpr double capacityToleranceSeconds = 1.0e-3;
    constexpr auto swapPollInterval = std::chrono::milliseconds (2);
}

bool OstrafenReverbSwap::prepare (double sampleRate, int maxBlockSize, int numChannels, const Settings& settings)
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& reverb : reverbs)
        reverb.release();
    retiring = -1;
    reverbs[1].setUserIr (nullptr);
    heldId[1].store (0, std::memory_order_relaxed);

    // Reverb 0 plays, with room for the user IR handed over last.
    active = 0;
    fading = false;
    seenReady = readyCount;
    readyTicket.store (readyCount, std::memory_order_relaxed);
    doneTicket.store (readyCount, std::memory_order_relaxed);
    activeShared.store (0, std::memory_order_release);
    reverbs[0].setUserIr (heldIr);
    heldId[0].store (heldIrId, std::memory_order_release);
    playedId = { idFor (0, settings.userIrId), 0 };

    rate = sampleRate;
    maxBlock = maxBlockSize;
    channels = numChannels;
    fadeLength = std::max<uint32_t> (1, static_cast<uint32_t> (std::lround (fadeSeconds * sampleRate)));
    reverbs[0].setNonRealtime (offline);
    prepared = reverbs[0].prepare (sampleRate, maxBlockSize, numChannels, settings);
    return prepared;
}

void OstrafenReverbSwap::release()
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& reverb : reverbs)
        reverb.release();
    prepared = false;
}

bool OstrafenReverbSwap::waitForSwap (uint32_t ticket) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (swapWaitMilliseconds);
    while (doneTicket.load (std::memory_order_acquire) != ticket)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (swapPollInterval);
    }
    return true;
}

void OstrafenReverbSwap::handOver (std::shared_ptr<const UserIr> ir, uint32_t id, const Settings& settings)
{
    std::unique_lock<std::mutex> guard (lock);
    heldIr = ir;
    heldIrId = id;

    retiring = -1;
    // A crossfade still under way ends first: until then the idle reverb is the audio thread's.
    if (doneTicket.load (std::memory_order_acquire) != readyCount)
    {
        guard.unlock();
        const bool ended = waitForSwap (readyCount);
        guard.lock();
        if (! ended)
            return;
    }

    const int playing = activeShared.load (std::memory_order_acquire);
    auto& current = reverbs[(size_t) playing];
    const double seconds = ir != nullptr ? static_cast<double> (ir->length()) / ir->sampleRate : 0.0;
    const bool fits =
        seconds <= current.getUserIrCapacitySeconds() + capacityToleranceSeconds && (ir == nullptr || current.hasChannelRoomFor (*ir));
    if (! prepared || fits)
    {
        current.setUserIr (ir);
        heldId[(size_t) playing].store (id, std::memory_order_release);
        return;
    }

    // No room: the idle reverb is prepared with room for it while the current one plays.
    const int idle = 1 - playing;
    auto& next = reverbs[(size_t) idle];
    next.release();
    next.setUserIr (ir);
    auto withIr = settings;
    withIr.userIrId = id;
    next.setNonRealtime (offline);
    if (! next.prepare (rate, maxBlock, channels, withIr))
        return;
    heldId[(size_t) idle].store (id, std::memory_order_release);
    readyTicket.store (++readyCount, std::memory_order_release);
    retiring = playing;
}

void OstrafenReverbSwap::releaseRetired()
{
    std::unique_lock<std::mutex> guard (lock);
    if (retiring < 0)
        return;
    const uint32_t ticket = readyCount;
    guard.unlock();
    const bool swapped = waitForSwap (ticket);
    guard.lock();
    // Once the audio thread has crossfaded away from it, the old reverb's memory and threads go
    // (unless a prepare or another hand-over came in between).
    if (swapped && readyCount == ticket && retiring >= 0 && prepared)
    {
        auto& old = reverbs[(size_t) retiring];
        old.release();
        old.setUserIr (nullptr);
        heldId[(size_t) retiring].store (0, std::memory_order_release);
        retiring = -1;
    }
}

uint32_t OstrafenReverbSwap::idFor (int index, uint32_t wanted) const noexcept
{
    // A reverb that does not hold the wanted user IR keeps playing what it played.
    if (wanted == 0 || heldId[(size_t) index].load (std::memory_order_acquire) == wanted)
        return wanted;
    return playedId[(size_t) index];
}

void OstrafenReverbSwap::setNonRealtime (bool shouldBeNonRealtime)
{
    offline = shouldBeNonRealtime;
    reverbs[(size_t) active].setNonRealtime (shouldBeNonRealtime);
    if (fading)
        reverbs[(size_t) (1 - active)].setNonRealtime (shouldBeNonRealtime);
}

void OstrafenReverbSwap::process (const float* const* input, float* const* output, int numSamples, const Settings& settings)
{
    const uint32_t ready = readyTicket.load (std::memory_order_acquire);
    if (! fading && ready != seenReady)
    {
        seenReady = ready;
        fading = true;
        fadePosition = 0;
        reverbs[(size_t) (1 - active)].setNonRealtime (offline);
    }

    auto playing = settings;
    playing.userIrId = playedId[(size_t) active] = idFor (active, settings.userIrId);
    reverbs[(size_t) active].process (input, output, numSamples, playing);
    if (! fading)
        return;

    const int incoming = 1 - active;
    auto next = settings;
    next.userIrId = playedId[(size_t) incoming] = idFor (incoming, settings.userIrId);
    float* incomingChannels[2] = { incomingOutput[0].data(), incomingOutput[1].data() };
    reverbs[(size_t) incoming].process (input, incomingChannels, numSamples, next);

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
        activeShared.store (active, std::memory_order_release);
        doneTicket.store (seenReady, std::memory_order_release);
    }
}
