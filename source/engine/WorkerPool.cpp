/*
 * Builds the process-wide pool once and maps block sizes to stage workers and ranks. The
 * constructor makes six stage workers, for 512 to 16384 samples, and the IR builder, which lowers
 * its own nice level when it starts. It also registers a fork handler that marks the child as
 * having no workers.
 */
#include "engine/WorkerPool.h"

#include <algorithm>
#include <cerrno>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    constexpr int highestNiceLevel = 19;  // the last an ordinary thread can take

    // The main thread's nice level (Linux keeps one per thread; the main thread's id is the
    // process's).
    int processNiceLevel() noexcept
    {
        // getpriority may legitimately return -1, so errno is cleared first to tell a failure
        // apart; a failure counts as level 0.
        errno = 0;
        const int level = getpriority (PRIO_PROCESS, static_cast<id_t> (getpid()));
        return errno == 0 ? level : 0;
    }
}  // namespace

std::atomic<bool> WorkerPool::forkedChild { false };

WorkerPool& WorkerPool::get()
{
    // Never deleted, see the header's lifetime rule.
    static WorkerPool* const pool = new WorkerPool();
    return *pool;
}

WorkerPool::WorkerPool()
    : stageScheduling (processNiceLevel()),
      builder ("IrUpdater", nullptr, 0, [] { DspThread::setCurrentThreadNiceLevel (irBuilderNiceLevel()); })
{
    for (std::size_t k = 0; k < stages.size(); ++k)
    {
        // k = 0 gives 512 and k = 5 gives 16384, which names the workers FftStage_512 to
        // FftStage_16384.
        const uint32_t block = firstStageBlock << k;
        stages[k] = std::make_unique<SharedWorker> ("FftStage_" + juce::String (block), &stageScheduling, stageRank (block), [] {});
    }
    pthread_atfork (nullptr, nullptr, &WorkerPool::afterForkInChild);
}

void WorkerPool::afterForkInChild() noexcept
{
    forkedChild.store (true, std::memory_order_relaxed);
}

SharedWorker* WorkerPool::stageWorker (uint32_t blockSize) noexcept
{
    for (std::size_t k = 0; k < stages.size(); ++k)
        if ((firstStageBlock << k) == blockSize)
            return stages[k].get();
    return nullptr;
}

int WorkerPool::stageRank (uint32_t blockSize) noexcept
{
    int rank = 0;
    // For 2048 the loop counts 512 and 1024, giving rank 2; stopping at lastStageBlock caps the
    // rank at 5.
    for (uint32_t block = firstStageBlock; block < blockSize && block < lastStageBlock; block *= 2)
        ++rank;
    return rank;
}

int WorkerPool::irBuilderNiceLevel() noexcept
{
    // With the main thread at nice 0 this gives 5; at nice 16 it gives 19, not 21.
    return std::min (highestNiceLevel, processNiceLevel() + irBuilderNiceSteps);
}
