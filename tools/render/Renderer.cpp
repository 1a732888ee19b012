#include "Renderer.h"

#include "OstrafenHost.h"

#include <ostream>

juce::String renderThroughPlugin (juce::AudioPluginInstance& instance, const RenderOptions& options,
                                  const juce::AudioBuffer<float>& input, double sampleRate,
                                  juce::AudioBuffer<float>& output, std::ostream& progress)
{
    const int numChannels = input.getNumChannels();
    const int block = options.blockSize;

    if (! OstrafenHost::prepare (instance, numChannels, sampleRate, block, options.offline))
        return "the plug-in refused a " + juce::String (numChannels == 1 ? "mono" : "stereo") + " layout";

    const bool parametersSet = OstrafenHost::setParameter (instance, "decayState", 0.0f, 1.0f, options.decay)
                            && OstrafenHost::setParameter (instance, "colorState", -1.0f, 1.0f, options.color)
                            && OstrafenHost::setParameter (instance, "dryWetState", -1.0f, 1.0f, options.dryWet)
                            && OstrafenHost::setParameter (instance, "irIndexState", 1.0f, 6.0f, (float) options.irIndex);
    if (! parametersSet)
        return "the plug-in does not expose the expected parameters";

    const auto tail = (int) std::ceil (juce::jmax (0.0, instance.getTailLengthSeconds()) * sampleRate);
    const int total = input.getNumSamples() + tail;
    output.setSize (numChannels, total);

    juce::AudioBuffer<float> hostBlock (numChannels, block);
    juce::MidiBuffer midi;
    int lastReported = 0;

    for (int start = 0; start < total; start += block)
    {
        const int count = juce::jmin (block, total - start);
        hostBlock.clear();
        const int fromInput = juce::jlimit (0, count, input.getNumSamples() - start);
        for (int c = 0; c < numChannels && fromInput > 0; ++c)
            hostBlock.copyFrom (c, 0, input, c, start, fromInput);

        // Hosts hand over full blocks; the final partial block is padded with silence.
        instance.processBlock (hostBlock, midi);
        midi.clear();

        for (int c = 0; c < numChannels; ++c)
            output.copyFrom (c, start, hostBlock, c, 0, count);

        const int percent = (int) (100.0 * (start + count) / total);
        if (total > 30 * sampleRate && percent / 10 > lastReported / 10)
        {
            progress << "  " << percent << " %" << std::endl;
            lastReported = percent;
        }
    }

    instance.releaseResources();
    return {};
}
