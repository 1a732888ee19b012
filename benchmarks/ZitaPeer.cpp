#include "BenchPeers.h"

#include <zita-convolver.h>

#include <chrono>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
    // Ample time for every worker thread to start on a loaded machine.
    constexpr std::chrono::milliseconds workerStartTime { 50 };

    // Zero latency needs the smallest partition to equal the host block, and the library's smallest
    // partition is 64 samples.
    class ZitaPeer final : public BenchPeer
    {
    public:
        ZitaPeer (int policy, int priority) : workerPolicy (policy), workerPriority (priority) {}

        std::string name() const override { return "zita-convolver"; }

        bool prepare (uint32_t newBlockSize, const std::vector<float> (&ir)[2], uint32_t irLength) override
        {
            blockSize = newBlockSize;
            if (blockSize < Convproc::MINPART || blockSize > Convproc::MAXPART)
                return false;

            processor = std::make_unique<Convproc>();
            if (processor->configure (2, 2, irLength, blockSize, blockSize, Convproc::MAXPART, 0.5f) != 0)
                return false;

            for (uint32_t c = 0; c < 2; ++c)
                processor->impdata_create (c, c, 1, const_cast<float*> (ir[c].data()), 0, static_cast<int32_t> (irLength));

            late = 0;
            if (processor->start_process (workerPriority, workerPolicy) != 0)
                return false;

            // Blocks processed right after start_process, before the library's workers are running,
            // come out wrong now and then (12 of 40 starts at block 1024 on a busy machine, none
            // after this wait). A host starts its stream later than that; give the workers the time.
            std::this_thread::sleep_for (workerStartTime);
            return true;
        }

        void setOffline (bool shouldBeOffline) override { offline = shouldBeOffline; }

        using BenchPeer::process;  // the varying-length overload stays the base's
        void process (const float* const* input, float* const* output) override
        {
            for (uint32_t c = 0; c < 2; ++c)
                std::memcpy (processor->inpdata (c), input[c], blockSize * sizeof (float));

            if (processor->process (offline) != 0)
                ++late;

            for (uint32_t c = 0; c < 2; ++c)
                std::memcpy (output[c], processor->outdata (c), blockSize * sizeof (float));
        }

        uint64_t overruns() const override { return late; }

        void release() override
        {
            if (processor == nullptr)
                return;

            processor->stop_process();
            while (! processor->check_stop())
                usleep (1000);
            processor->cleanup();
            processor.reset();
        }

    private:
        const int workerPolicy;
        const int workerPriority;
        std::unique_ptr<Convproc> processor;
        uint32_t blockSize = 0;
        bool offline = false;
        uint64_t late = 0;
    };
}  // namespace

std::unique_ptr<BenchPeer> makeZitaPeer (int workerPolicy, int workerPriority)
{
    return std::make_unique<ZitaPeer> (workerPolicy, workerPriority);
}
