#include "BackgroundLoad.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace
{
    // Steps between two looks at the stop flag: a few microseconds of work.
    constexpr int stepsPerCheck = 4096;
    // A 64-bit linear congruential step (Knuth's MMIX constants) followed by an xor-shift: a serial,
    // non-affine chain of multiplies the compiler can neither fold into a closed form nor vectorise.
    constexpr uint64_t multiplier = 6364136223846793005ull;
    constexpr uint64_t increment = 1442695040888963407ull;
}  // namespace

BackgroundLoad::BackgroundLoad (int threadCount)
{
    for (int i = 0; i < threadCount; ++i)
    {
        spinners.push_back (std::make_unique<Spinner>());
        spinners.back()->owner = this;
    }
}

bool BackgroundLoad::start()
{
    stop();
    running = true;

    // Explicit scheduling: a thread created by a SCHED_FIFO audio thread would otherwise inherit it.
    pthread_attr_t attributes;
    pthread_attr_init (&attributes);
    pthread_attr_setinheritsched (&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy (&attributes, SCHED_OTHER);
    sched_param parameters {};
    parameters.sched_priority = 0;
    pthread_attr_setschedparam (&attributes, &parameters);

    bool allStarted = true;
    for (auto& spinner : spinners)
    {
        spinner->started = pthread_create (&spinner->thread, &attributes, &BackgroundLoad::spin, spinner.get()) == 0;
        allStarted = allStarted && spinner->started;
    }
    pthread_attr_destroy (&attributes);

    if (! allStarted)
        stop();
    return allStarted;
}

void BackgroundLoad::stop()
{
    running = false;
    for (auto& spinner : spinners)
    {
        if (spinner->started)
            pthread_join (spinner->thread, nullptr);
        spinner->started = false;
    }
}

double BackgroundLoad::cpuSeconds() const
{
    double total = 0.0;
    for (const auto& spinner : spinners)
    {
        clockid_t clock {};
        timespec used {};
        if (spinner->started && pthread_getcpuclockid (spinner->thread, &clock) == 0 && clock_gettime (clock, &used) == 0)
            total += static_cast<double> (used.tv_sec) + 1.0e-9 * static_cast<double> (used.tv_nsec);
    }
    return total;
}

void* BackgroundLoad::spin (void* argument)
{
    auto& spinner = *static_cast<Spinner*> (argument);
    // Nice levels are per thread on Linux and inherited from the creator.
    if (setpriority (PRIO_PROCESS, static_cast<id_t> (syscall (SYS_gettid)), 0) != 0)
        spinner.owner->niceZero = false;

    uint64_t state = reinterpret_cast<uintptr_t> (argument);
    while (spinner.owner->running.load (std::memory_order_relaxed))
    {
        for (int step = 0; step < stepsPerCheck; ++step)
        {
            state = state * multiplier + increment;
            state ^= state >> 31;
        }
        spinner.result.store (state, std::memory_order_relaxed);
    }
    return nullptr;
}
