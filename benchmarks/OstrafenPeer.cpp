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
        const auto capacity = static_cast<uint32_t> (ir[0].size());
        overrunsBefore = engine->getOverrunCount();
        engine->init (48000.0, blockSize, 2, channels, channels, irLength, capacity);
        return engine->isConfigured();
    }

    void setOffline (bool offline) override { engine->setNonRealtime (offline); }

    void process (const float* const* input, float* const* output) override { engine->process (input, output); }

    uint64_t overruns() const override { return engine->getOverrunCount() - overrunsBefore; }

    void release() override { engine->exit(); }

private:
    std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
    uint64_t overrunsBefore = 0;
};
} // namespace

std::unique_ptr<BenchPeer> makeOstrafenPeer() { return std::make_unique<OstrafenPeer>(); }
