#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every futex use of the engine, on 32-bit atomic words of this process: the plain wait and wake
// (for threads that wait without a lock; the caller keeps its own state of sleepers, so that a
// wake is asked only when someone may sleep: DspThread), and a priority-inheritance lock (the
// stages' job wait, see WorkerPool).
namespace futex
{
    static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t), "a futex word must be a plain 32-bit word");

    inline uint32_t* address (std::atomic<uint32_t>& word) noexcept
    {
        return reinterpret_cast<uint32_t*> (&word);
    }

    // Sleeps while the word holds `expected` (returns at once if it does not, and at times for
    // no reason: callers loop).
    inline void wait (std::atomic<uint32_t>& word, uint32_t expected) noexcept
    {
        syscall (SYS_futex, address (word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
    }

    inline void wakeOne (std::atomic<uint32_t>& word) noexcept
    {
        syscall (SYS_futex, address (word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }

    // A lock with priority inheritance: while a thread waits for it, the kernel runs its holder at
    // the waiter's priority if that is higher, so a waiter never waits behind a thread of lower
    // priority than its own. The word holds the holder's kernel thread id (0: free); taking a free
    // lock and releasing one nobody waits for are one atomic operation each, with no system call.
    class PiLock
    {
    public:
        // threadId: the calling thread's kernel id (DspThread::currentThreadId).
        void lock (uint32_t threadId) noexcept
        {
            uint32_t expected = 0;
            if (word.compare_exchange_strong (expected, threadId, std::memory_order_acquire))
                return;
            // The kernel queues the caller by priority, boosts the holder and hands the lock over
            // on release; it answers EINTR or EAGAIN only for a holder caught mid-exit: try again.
            while (syscall (SYS_futex, address (word), FUTEX_LOCK_PI_PRIVATE, 0, nullptr, nullptr, 0) != 0)
                if (errno != EINTR && errno != EAGAIN)
                    return;  // a broken word (never made here): the caller goes on unlocked
            // Taken: the kernel wrote this thread's id into the word (an atomic exchange, a full
            // barrier); reading it back with acquire orders what follows after the releaser's writes.
            word.load (std::memory_order_acquire);
        }

        void unlock (uint32_t threadId) noexcept
        {
            uint32_t expected = threadId;
            if (word.compare_exchange_strong (expected, 0, std::memory_order_release))
                return;
            // Waiters are queued (the kernel set FUTEX_WAITERS): it hands the lock to the first, with
            // an atomic exchange on the word after this thread's writes (the system call orders them).
            syscall (SYS_futex, address (word), FUTEX_UNLOCK_PI_PRIVATE, 0, nullptr, nullptr, 0);
        }

        // True while a thread waits in the kernel for the lock (the kernel marks the word).
        bool hasWaiters() const noexcept { return (word.load (std::memory_order_relaxed) & FUTEX_WAITERS) != 0; }

    private:
        std::atomic<uint32_t> word { 0 };
    };
}  // namespace futex
