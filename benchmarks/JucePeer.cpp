#include "BenchPeers.h"

#include <juce_dsp/juce_dsp.h>

#include <thread>

namespace
{
    // The framework's convolution, non-uniformly partitioned with zero latency: a head of uniform
    // host-block partitions and a tail of head-sized partitions, all on the calling thread.
    class JucePeer final : public BenchPeer
    {
    public:
        std::string name() const override { return "juce-dsp"; }

        bool prepare (uint32_t newBlockSize, const std::vector<float> (&ir)[2], uint32_t irLength) override
        {
            blockSize = newBlockSize;
            const int headSize = static_cast<int> (std::max (4096u, 2 * blockSize));
            convolution = std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { headSize });
            convolution->prepare ({ benchSampleRate, blockSize, 2 });

            juce::AudioBuffer<float> buffer (2, static_cast<int> (irLength));
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, ir[c].data(), static_cast<int> (irLength));
            convolution->loadImpulseResponse (std::move (buffer), benchSampleRate, juce::dsp::Convolution::Stereo::yes,
                                              juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

            // The IR is installed by a background loader and cross-faded in over 50 ms; run silence
            // until both are done, then clear the state.
            std::vector<float> silence (2 * blockSize, 0.0f);
            float* channels[2] { silence.data(), silence.data() + blockSize };
            juce::dsp::AudioBlock<float> block (channels, 2, blockSize);
            for (int tries = 0; convolution->getCurrentIRSize() != static_cast<int> (irLength) && tries < 10000; ++tries)
            {
                convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            for (uint32_t done = 0; done < 48000 / 5; done += blockSize)
                convolution->process (juce::dsp::ProcessContextReplacing<float> (block));
            convolution->reset();

            return convolution->getCurrentIRSize() == static_cast<int> (irLength);
        }

        void setOffline (bool) override {}

        using BenchPeer::process;  // the varying-length overload stays the base's
        void process (const float* const* input, float* const* output) override
        {
            const juce::dsp::AudioBlock<const float> in (input, 2, blockSize);
            juce::dsp::AudioBlock<float> out (output, 2, blockSize);
            convolution->process (juce::dsp::ProcessContextNonReplacing<float> (in, out));
        }

        uint64_t overruns() const override { return 0; }

        void release() override { convolution.reset(); }

    private:
        std::unique_ptr<juce::dsp::Convolution> convolution;
        uint32_t blockSize = 0;
    };
}  // namespace

std::unique_ptr<BenchPeer> makeJucePeer()
{
    return std::make_unique<JucePeer>();
}
