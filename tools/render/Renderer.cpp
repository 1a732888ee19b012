#include "Renderer.h"

#include "OstrafenHost.h"
#include "plugin/OstrafenIrFile.h"

#include <chrono>
#include <ostream>
#include <thread>

namespace
{
    // Renders longer than this report their progress every tenth.
    constexpr double progressReportSeconds = 30.0;

    // When each host call is due in a live stream that started at a given moment.
    class Pacer
    {
    public:
        Pacer (bool isEnabled, double rate) : enabled (isEnabled), sampleRate (rate) {}

        void waitForSample (int64_t sampleIndex) const
        {
            if (! enabled)
                return;
            const std::chrono::duration<double> offset (static_cast<double> (sampleIndex) / sampleRate);
            std::this_thread::sleep_until (start + std::chrono::duration_cast<Clock::duration> (offset));
        }

    private:
        using Clock = std::chrono::steady_clock;
        const bool enabled;
        const double sampleRate;
        const Clock::time_point start = Clock::now();
    };
}

juce::String renderThroughPlugin (juce::AudioPluginInstance& instance, const RenderOptions& options, const juce::AudioBuffer<float>& input,
                                  double sampleRate, juce::AudioBuffer<float>& output, std::ostream& progress)
{
    const int numChannels = input.getNumChannels();
    const int largestBlock = options.largestBlock();

    // The knobs are set before prepare, as a host restores a project before it starts playing:
    // the plug-in then prepares its IR for them and the render starts on the settled sound.
    const bool parametersSet =
        OstrafenHost::setParameter (instance, "decayState", 0.0f, 1.0f, options.decay)
        && OstrafenHost::setParameter (instance, "colorState", -1.0f, 1.0f, options.color)
        && OstrafenHost::setParameter (instance, "dryWetState", -1.0f, 1.0f, options.dryWet)
        && OstrafenHost::setParameter (instance, "irIndexState", 1.0f, (float) RenderLimits::numIrs, (float) options.irIndex)
        && OstrafenHost::setParameter (instance, "preDelayState", 0.0f, (float) RenderLimits::maxPreDelayMs, options.preDelayMs)
        && OstrafenHost::setParameter (instance, "reverseState", 0.0f, 1.0f, options.reverse ? 1.0f : 0.0f);
    if (! parametersSet)
        return "the plug-in does not expose the expected parameters";
    if (options.irFile != juce::File())
    {
        // main has read the file already; the plug-in reads it again from its state.
        OstrafenIrFile::Description description;
        if (! OstrafenIrFile::describe (options.irFile, description))
            return "cannot read " + options.irFile.getFullPathName();
        if (! OstrafenHost::setIrFile (instance, options.irFile.getFullPathName(), description.name, description.lengthInSamples))
            return "the plug-in's state cannot take an IR file";
    }

    if (! OstrafenHost::prepare (instance, numChannels, sampleRate, largestBlock, ! options.realtime))
        return "the plug-in refused a " + juce::String (numChannels == 1 ? "mono" : "stereo") + " layout";

    const auto tail = (int) std::ceil (juce::jmax (0.0, instance.getTailLengthSeconds()) * sampleRate);
    const int total = input.getNumSamples() + tail;
    output.setSize (numChannels, total);

    juce::AudioBuffer<float> hostBuffer (numChannels, largestBlock);
    juce::MidiBuffer midi;
    const Pacer pacer (options.realtime, sampleRate);
    const bool reportProgress = total > progressReportSeconds * sampleRate;
    int lastReported = 0;
    size_t patternPosition = 0;

    for (int start = 0; start < total;)
    {
        const int block = options.blockPattern[patternPosition];
        patternPosition = (patternPosition + 1) % options.blockPattern.size();

        // Every call has the pattern's length; the last one is padded with silence.
        const int count = juce::jmin (block, total - start);
        juce::AudioBuffer<float> hostBlock (hostBuffer.getArrayOfWritePointers(), numChannels, block);
        hostBlock.clear();
        const int fromInput = juce::jlimit (0, count, input.getNumSamples() - start);
        for (int c = 0; c < numChannels && fromInput > 0; ++c)
            hostBlock.copyFrom (c, 0, input, c, start, fromInput);

        pacer.waitForSample (start);
        instance.processBlock (hostBlock, midi);
        midi.clear();

        for (int c = 0; c < numChannels; ++c)
            output.copyFrom (c, start, hostBlock, c, 0, count);
        start += count;

        const int percent = (int) (100.0 * start / total);
        if (reportProgress && percent / 10 > lastReported / 10)
        {
            progress << "  " << percent << " %" << std::endl;
            lastReported = percent;
        }
    }

    instance.releaseResources();
    return {};
}
