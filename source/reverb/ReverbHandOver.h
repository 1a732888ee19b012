#pragma once

#include <atomic>
#include <cstdint>

// What the audio thread and the IR updater of one reverb hand each other. The updater builds one
// IR set at a time into the engine's set that does not play, publishes it, and builds nothing more
// until the audio thread confirms that the engine plays that set alone: so the set it writes is
// never read, with no other bookkeeping. Every field has one writer; payloads are stored before
// the counter that publishes them (release) and read after it (acquire).
//
// Enough because each side only ever waits for the other's latest word: the audio thread posts
// the settings it wants (a newer wish replaces an older one), the updater answers with one built
// set at a time.
class ReverbHandOver
{
public:
    // The settings the IR depends on.
    struct Wish
    {
        int choice = 0;  // the venue and its direction (ConvolutionReverb::irChoice)
        float decay = 1.0f;
        float color = 0.0f;
        bool operator== (const Wish& other) const noexcept
        {
            return choice == other.choice && decay == other.decay && color == other.color;
        }
    };
    // A set the updater has built: a new IR choice, or the playing one reshaped.
    struct Built
    {
        uint32_t ticket = 0;
        uint8_t set = 0;
        bool isNewChoice = false;
        int choice = 0;
        uint32_t irLength = 0;
    };

    // Prepare thread, while neither the audio thread nor the updater runs.
    void reset (const Wish& wish) noexcept
    {
        store (wish);
        posted = wish;
        built = {};
        builtTicket.store (0);
        confirmedTicket.store (0);
        takenTicket = 0;
        requests = 0;
        workRequested.store (0);
        workDone.store (0);
    }

    // --- audio thread
    // Posts the settings wanted; true when they differ from the last posted (the updater then
    // has work).
    bool post (const Wish& wish) noexcept
    {
        if (wish == posted)
            return false;
        posted = wish;
        store (wish);
        return true;
    }
    const Wish& lastPosted() const noexcept { return posted; }
    // The set built since the last take, if any.
    bool take (Built& result) noexcept
    {
        const uint32_t ticket = builtTicket.load (std::memory_order_acquire);
        if (ticket == takenTicket)
            return false;
        takenTicket = ticket;
        result = built;
        result.ticket = ticket;
        return true;
    }
    // The engine plays the set of `ticket` alone: the updater may build the next.
    void confirm (uint32_t ticket) noexcept { confirmedTicket.store (ticket, std::memory_order_release); }
    // Asks for an updater run; the number to wait for offline (isWorkDone).
    uint32_t requestWork() noexcept
    {
        workRequested.store (++requests, std::memory_order_release);
        return requests;
    }
    bool isWorkDone() const noexcept { return workDone.load (std::memory_order_acquire) == requests; }

    // --- updater
    Wish wish() const noexcept
    {
        return { wantedChoice.load (std::memory_order_relaxed), wantedDecay.load (std::memory_order_relaxed),
                 wantedColor.load (std::memory_order_relaxed) };
    }
    // True when every set published has been confirmed: the set that does not play is free.
    bool isIdle() const noexcept
    {
        return confirmedTicket.load (std::memory_order_acquire) == builtTicket.load (std::memory_order_relaxed);
    }
    void publish (uint8_t set, bool isNewChoice, int choice, uint32_t irLength) noexcept
    {
        built = { 0, set, isNewChoice, choice, irLength };
        builtTicket.store (builtTicket.load (std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // The run asked for last, read at the start of a run (acquire: the wish posted before it).
    uint32_t runRequested() const noexcept { return workRequested.load (std::memory_order_acquire); }
    // A run has been asked for since the last one (the updater is the only writer of workDone).
    bool isRunPending() const noexcept { return runRequested() != workDone.load (std::memory_order_relaxed); }
    void runDone (uint32_t request) noexcept { workDone.store (request, std::memory_order_release); }

private:
    void store (const Wish& wish) noexcept
    {
        wantedChoice.store (wish.choice, std::memory_order_relaxed);
        wantedDecay.store (wish.decay, std::memory_order_relaxed);
        wantedColor.store (wish.color, std::memory_order_relaxed);
    }

    // audio thread -> updater (published by workRequested)
    std::atomic<int> wantedChoice { 0 };
    std::atomic<float> wantedDecay { 1.0f };
    std::atomic<float> wantedColor { 0.0f };
    std::atomic<uint32_t> workRequested { 0 };
    std::atomic<uint32_t> confirmedTicket { 0 };
    // updater -> audio thread
    Built built;  // published by builtTicket
    std::atomic<uint32_t> builtTicket { 0 };
    std::atomic<uint32_t> workDone { 0 };
    // audio thread only
    Wish posted;
    uint32_t takenTicket = 0;
    uint32_t requests = 0;
};
