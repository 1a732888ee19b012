#include "BenchPeers.h"

#include "engine/ConvolutionEngine.h"

#include <algorithm>

namespace
{
    class OstrafenPeer final : public BenchPeer
    {
    public:
        std::string name() const override { return "ostrafen"; }

        bool prepare (uint32_t blockSize, const std::vector<float> (&ir)[2], uint32_t irLength) override
        {
            overrunsBefore = engine->getOverrunCount();
            hostBlock = blockSize;
            // The internal block follows the host's block, as the reverb picks it.
            if (! engine->prepare (blockSize, 2, irLength, longestCall))
                return false;

            // The IR set in the engine's layout (time-domain head and cached partition spectra).
            for (int c = 0; c < 2; ++c)
            {
                irSet[c].assign (engine->getIrSetBufferLength (irLength), 0.0f);
                std::copy (ir[c].begin(), ir[c].begin() + irLength, irSet[c].begin());
            }
            float* channels[2] { irSet[0].data(), irSet[1].data() };
            const float* set[2] { channels[0], channels[1] };
            return engine->prepareIrSet (channels, irLength) && engine->setIr (set, set, irLength);
        }

        void setOffline (bool offline) override { engine->setNonRealtime (offline); }

        void process (const float* const* input, float* const* output) override { engine->process (input, output, hostBlock); }

        bool acceptsAnyLength() const override { return true; }
        void process (const float* const* input, float* const* output, uint32_t numSamples) override
        {
            engine->process (input, output, numSamples);
        }

        void setLongestCall (uint32_t longest) override { longestCall = longest; }

        // Jobs a worker had not finished when their result was due, which the audio thread then
        // ran or waited for (nothing is dropped).
        uint64_t overruns() const override { return engine->getOverrunCount() - overrunsBefore; }

        void release() override { engine->release(); }

    private:
        std::unique_ptr<ConvolutionEngine> engine = std::make_unique<ConvolutionEngine>();
        std::vector<float> irSet[2];
        uint32_t longestCall = 0;
        uint64_t overrunsBefore = 0;
        uint32_t hostBlock = 0;
    };
}  // namespace

std::unique_ptr<BenchPeer> makeOstrafenPeer()
{
    return std::make_unique<OstrafenPeer>();
}
