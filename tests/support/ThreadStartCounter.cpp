#include "ThreadStartCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace
{
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
    __attribute__ ((tls_model ("initial-exec"))) thread_local long starts = 0;

    // A sanitizer runtime may start a helper thread of its own when the program starts its first
    // thread (ThreadSanitizer does). One thread started and joined before any test runs makes that
    // happen here, so that no live-thread count a test takes includes it on one side only.
    const bool runtimeThreadsStarted = []
    {
        std::thread ([] {}).join();
        return true;
    }();
}  // namespace

namespace thread_start_counter
{
    void start()
    {
        starts = 0;
        counting = true;
    }

    long stop()
    {
        counting = false;
        return starts;
    }

    int countLiveThreads()
    {
        int count = 0;
        std::error_code error;
        for (std::filesystem::directory_iterator task ("/proc/self/task", error), end; ! error && task != end; task.increment (error))
            ++count;
        return count;
    }

    int settledLiveThreads()
    {
        constexpr int stillMilliseconds = 50;
        constexpr int longestMilliseconds = 2000;
        int count = countLiveThreads();
        for (int attempt = 0, still = 0; attempt < longestMilliseconds && still < stillMilliseconds; ++attempt)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
            const int now = countLiveThreads();
            still = now == count ? still + 1 : 0;
            count = now;
        }
        return count;
    }

    bool liveThreadsReturnTo (int expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (countLiveThreads() != expected)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
}  // namespace thread_start_counter

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
// Counts, then forwards to the C library's own pthread_create.
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*entry) (void*), void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
    static const auto libraryCreate = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));

    if (counting)
        ++starts;
    return libraryCreate (thread, attributes, entry, argument);
}
#endif
