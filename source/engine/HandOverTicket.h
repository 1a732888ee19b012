#pragma once

#include <atomic>
#include <cstdint>

// One payload handed from a publishing thread to a consuming thread (the audio thread), which
// takes it, uses what it names, and acknowledges when it no longer needs what it used before.
// One word carries the whole protocol, in three states:
//
//   free --publish--> published --take--> taken --acknowledge--> free
//                     published --withdraw--> free
//
// Rules (why nothing more is needed):
// - One publisher and one consumer at a time (the owner serialises each side). The publisher
//   writes the payload only while the ticket is free or it has just withdrawn it; the consumer
//   reads it only after its take succeeded: the payload is never read and written at once.
// - publish and acknowledge store with release, take and the publisher's state reads load with
//   acquire: what the publisher prepared before publishing is visible to the consumer after
//   take, and what the consumer did before acknowledging (its last use of what the payload
//   replaced) is visible to the publisher once it sees the ticket free.
// - take and withdraw are one compare-exchange each on the same word, so exactly one of them
//   wins: a withdrawn payload was never seen by the consumer, and the publisher may rewrite what
//   it named; a taken one belongs to the consumer until it acknowledges.
// - Every operation is wait-free and allocates nothing (the consumer may be the audio thread).
//
// Threads: publish, withdraw and the queries on the publisher's side; take and acknowledge on the
// consumer's; reset only while neither runs.
template <typename Payload>
class HandOverTicket
{
public:
    // --- publisher
    bool isFree() const noexcept { return state.load (std::memory_order_acquire) == free; }
    bool isTaken() const noexcept { return state.load (std::memory_order_acquire) == taken; }
    // Only while free (after isFree, or a successful withdraw).
    void publish (const Payload& value) noexcept
    {
        payload = value;
        state.store (published, std::memory_order_release);
    }
    // Takes back a payload the consumer has not taken: true, and the ticket is free; false when
    // there was none, or the consumer has it.
    bool withdraw() noexcept
    {
        uint32_t expected = published;
        return state.compare_exchange_strong (expected, free, std::memory_order_acq_rel, std::memory_order_acquire);
    }

    // --- consumer
    // The published payload, if any: true, and it is the consumer's until acknowledge.
    bool take (Payload& result) noexcept
    {
        uint32_t expected = published;
        if (! state.compare_exchange_strong (expected, taken, std::memory_order_acq_rel, std::memory_order_relaxed))
            return false;
        result = payload;
        return true;
    }
    void acknowledge() noexcept { state.store (free, std::memory_order_release); }

    // --- neither side running
    void reset() noexcept { state.store (free, std::memory_order_release); }

private:
    static constexpr uint32_t free = 0;
    static constexpr uint32_t published = 1;
    static constexpr uint32_t taken = 2;

    std::atomic<uint32_t> state { free };
    Payload payload {};
};
