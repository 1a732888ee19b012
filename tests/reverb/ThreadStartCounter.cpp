/*
 * Counts the threads started between start and stop. Without a sanitizer, this pthread_create
 * hides the library's own, forwards every call to it and adds to a per-thread count while counting
 * is on. Under a sanitizer, stop returns how far the number of entries in /proc/self/task grew
 * since start, or 0 if it shrank.
 */
#include "ThreadStartCounter.h"

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)

#include <dlfcn.h>
#include <pthread.h>

namespace
{
// thread_local, so only calls made by the thread that called start are counted.
__attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
__attribute__ ((tls_model ("initial-exec"))) thread_local long starts = 0;

using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*) (void*), void*);
}

extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*), void* argument)
{
    // RTLD_NEXT finds the pthread_create this definition hides; being static, the lookup runs
    // once.
    static const auto next = reinterpret_cast<Create> (dlsym (RTLD_NEXT, "pthread_create"));
    if (counting)
        ++starts;
    return next (thread, attributes, routine, argument);
}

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
}

#else

#include <filesystem>

namespace
{
long threadsAlive = 0;

long countThreads()
{
    long count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
        ++count;
    return count;
}
}

namespace thread_start_counter
{
void start() { threadsAlive = countThreads(); }
long stop() { return countThreads() > threadsAlive ? countThreads() - threadsAlive : 0; }
}

#endif
