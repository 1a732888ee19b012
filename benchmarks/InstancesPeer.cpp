#include "BenchPeers.h"

#include <utility>

namespace
{
    // N instances of one engine played on the same audio thread one after the other in every
    // call, as a host plays N plug-in instances on one thread. Each instance gets the same input
    // and its own IR copy; the first one's output is the row's output (the others' must match it,
    // so checking one is enough), the rest go to scratch.
    class InstancesPeer final : public BenchPeer
    {
    public:
        InstancesPeer (std::size_t count, const std::function<std::unique_ptr<BenchPeer>()>& make)
        {
            for (std::size_t i = 0; i < count; ++i)
                instances.push_back (make());
        }

        std::string name() const override { return instances.front()->name() + "-x" + std::to_string (instances.size()); }

        bool prepare (uint32_t blockSize, const std::vector<float> (&ir)[2], uint32_t irLength) override
        {
            for (auto& scratch : scratchChannels)
                scratch.assign (blockSize, 0.0f);
            for (auto& instance : instances)
                if (! instance->prepare (blockSize, ir, irLength))
                    return false;
            return true;
        }

        void setOffline (bool offline) override
        {
            for (auto& instance : instances)
                instance->setOffline (offline);
        }

        void process (const float* const* input, float* const* output) override
        {
            instances.front()->process (input, output);
            float* scratch[2] { scratchChannels[0].data(), scratchChannels[1].data() };
            for (std::size_t i = 1; i < instances.size(); ++i)
                instances[i]->process (input, scratch);
        }

        bool acceptsAnyLength() const override { return instances.front()->acceptsAnyLength(); }
        void process (const float* const* input, float* const* output, uint32_t numSamples) override
        {
            instances.front()->process (input, output, numSamples);
            float* scratch[2] { scratchChannels[0].data(), scratchChannels[1].data() };
            for (std::size_t i = 1; i < instances.size(); ++i)
                instances[i]->process (input, scratch, numSamples);
        }

        void setLongestCall (uint32_t longestCall) override
        {
            for (auto& instance : instances)
                instance->setLongestCall (longestCall);
        }

        uint64_t overruns() const override
        {
            uint64_t total = 0;
            for (const auto& instance : instances)
                total += instance->overruns();
            return total;
        }

        void release() override
        {
            for (auto& instance : instances)
                instance->release();
        }

        std::size_t instanceCount() const override { return instances.size(); }

    private:
        std::vector<std::unique_ptr<BenchPeer>> instances;
        std::vector<float> scratchChannels[2];
    };
}  // namespace

std::unique_ptr<BenchPeer> makeInstances (std::size_t count, const std::function<std::unique_ptr<BenchPeer>()>& make)
{
    return std::make_unique<InstancesPeer> (count, make);
}
