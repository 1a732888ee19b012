#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The two futex operations on a 32-bit atomic word of this process, for threads that wait
// without a lock (the caller keeps its own count of waiters, so that a wake is asked only when
// someone may sleep).
namespace futex
{
    static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t), "a futex word must be a plain 32-bit word");

    // Sleeps while the word holds `expected` (returns at once if it does not, and at times for
    // no reason: callers loop).
    inline void wait (std::atomic<uint32_t>& word, uint32_t expected) noexcept
    {
        syscall (SYS_futex, reinterpret_cast<uint32_t*> (&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    }

    inline void wakeAll (std::atomic<uint32_t>& word) noexcept
    {
        syscall (SYS_futex, reinterpret_cast<uint32_t*> (&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}  // namespace futex
