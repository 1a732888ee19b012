#include "BenchPeers.h"

#include "engine/ConvolutionEngine.h"

namespace
{
class OstrafenPeer final : public BenchPeer
{
public:
    std::string name() const override { return "ostrafen"; }

    bool prepare (uint32_t blockSize, const std::vector<float> (&ir)[2], uint32_t irLength) override
    {
        const float* channels[2] { ir[0].data(), ir[1].data() };
        overrunsBefore = engine->getOverrunCount();
        hostBlock = blockSize;
        // The internal block follows the host's block, as the reverb picks it.
        return engine->prepare (blockSize, 2, irLength) && engine->setIr (channels, channels, irLength);
    }

    void setOffline (bool offline) override { engine->setNonRealtime (offline); }

    void process (const float* const* input, float* const* output) override { engine->process (input, output, hostBlock); }

    bool acceptsAnyLength() const override { return true; }
    void process (const float* const* input, float* const* output, uint32_t numSamples) override
    {
        engine->process (input, output, numSamples);
    }

    uint64_t overruns() const override { return engine->getOverrunCount() - overrunsBefore; }

    void release() override { engine->release(); }

private:
    std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
    uint64_t overrunsBefore = 0;
    uint32_t hostBlock = 0;
};
} // namespace

std::unique_ptr<BenchPeer> makeOstrafenPeer() { return std::make_unique<OstrafenPeer>(); }
