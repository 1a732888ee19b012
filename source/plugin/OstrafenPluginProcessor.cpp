#include "plugin/OstrafenPluginProcessor.h"

#include "editor/OstrafenPluginEditor.h"
#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenState.h"

#include <cmath>

OstrafenAudioProcessor::OstrafenAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, OstrafenParameters::stateType, OstrafenParameters::createLayout())
{
    decayValue = valueTreeState.getRawParameterValue (OstrafenParameters::decayId);
    colorValue = valueTreeState.getRawParameterValue (OstrafenParameters::colorId);
    dryWetValue = valueTreeState.getRawParameterValue (OstrafenParameters::dryWetId);
    irIndexValue = valueTreeState.getRawParameterValue (OstrafenParameters::irIndexId);
}

// A host may destroy an instance without releasing it first; the reverb's destructor then
// stops its threads.
OstrafenAudioProcessor::~OstrafenAudioProcessor() = default;

const juce::String OstrafenAudioProcessor::getName() const { return "Ostrafen"; }

void OstrafenAudioProcessor::prepareToPlay (double, int)
{
    // Rate and block length reach the reverb with every block.
    reverb.init();
}

void OstrafenAudioProcessor::releaseResources() { reverb.exit(); }

void OstrafenAudioProcessor::processSlice (const float* in0, const float* in1, float* out0, float* out1,
                                           bool stereo, int numSamples, float decay, float color, float dryWet, int irIndex)
{
    const float* input[2] = { in0, in1 };
    float* output[2] = { outputBuffer[0].data(), outputBuffer[1].data() };

    reverb.process (input, output, stereo, getSampleRate(), numSamples, decay, color, dryWet, irIndex);

    std::copy (outputBuffer[0].data(), outputBuffer[0].data() + numSamples, out0);
    if (out1 != nullptr)
        std::copy (outputBuffer[1].data(), outputBuffer[1].data() + numSamples, out1);
}

void OstrafenAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const float decay = decayValue != nullptr ? decayValue->load() : 0.5f;
    const float color = colorValue != nullptr ? colorValue->load() : 0.5f;
    const float dryWet = dryWetValue != nullptr ? dryWetValue->load() : 0.5f;
    const int irIndex = irIndexValue != nullptr ? static_cast<int> (irIndexValue->load()) - 1 : 0;

    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();

    for (int channel = numIn; channel < numOut; ++channel)
        buffer.clear (channel, 0, n);

    if (numIn == 0 || numOut == 0)
        return;

    // Offline bounces wait for background work so that they are exact and repeatable.
    reverb.setNonRealtime (isNonRealtime());

    // The buffer may hold fewer channels than the layout claims if a host misbehaves.
    if (buffer.getNumChannels() < std::max (numIn, numOut) || n <= 0)
        return;

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = numIn >= 2 ? buffer.getReadPointer (1) : in0;
    float* out0 = buffer.getWritePointer (0);
    float* out1 = numOut > 1 ? buffer.getWritePointer (1) : nullptr;
    const bool stereo = numOut > 1;

    if (n <= maxBlockSize)
    {
        processSlice (in0, in1, out0, out1, stereo, n, decay, color, dryWet, irIndex);
        return;
    }

    // Longer blocks: a power-of-two length is a whole number of 8192-sample slices, which the
    // reverb processes as a steady stream of 8192-sample blocks. Any other length is one the
    // reverb would pass through anyway, so the host buffer is left as it is (its inputs are
    // its outputs here: the surplus channels were cleared above).
    if (! juce::isPowerOfTwo (n))
        return;

    // Slices are processed in place: each slice's input is read into the reverb before the
    // copy back overwrites the same samples of the host buffer.
    for (int start = 0; start < n; start += maxBlockSize)
        processSlice (in0 + start, in1 + start, out0 + start, out1 != nullptr ? out1 + start : nullptr,
                      stereo, maxBlockSize, decay, color, dryWet, irIndex);
}

double OstrafenAudioProcessor::getTailLengthSeconds() const { return 10.0; }
bool OstrafenAudioProcessor::acceptsMidi() const { return false; }
bool OstrafenAudioProcessor::producesMidi() const { return false; }
bool OstrafenAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* OstrafenAudioProcessor::createEditor()
{
    return new OstrafenAudioProcessorEditor (*this, valueTreeState, reverb);
}

bool OstrafenAudioProcessor::hasEditor() const { return true; }
int OstrafenAudioProcessor::getNumPrograms() { return 1; }
int OstrafenAudioProcessor::getCurrentProgram() { return 0; }
void OstrafenAudioProcessor::setCurrentProgram (int) {}
const juce::String OstrafenAudioProcessor::getProgramName (int index) { return index == 0 ? defaultProgramName : juce::String(); }
void OstrafenAudioProcessor::changeProgramName (int, const juce::String&) {}

void OstrafenAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = valueTreeState.copyState();

    // A parameter a host has set to NaN (the framework lets it through) is stored as its default,
    // so that the chunk always holds numbers.
    for (auto child : state)
    {
        const auto value = child.getProperty ("value");
        auto* parameter = valueTreeState.getParameter (child.getProperty ("id").toString());
        if (parameter != nullptr && ! value.isVoid() && ! std::isfinite (static_cast<double> (value)))
            child.setProperty ("value", parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
    }

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void OstrafenAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Read with the plug-in's own bounded reader: the framework's one recurses per nesting level
    // and can loop forever on damaged text. A chunk it refuses leaves every parameter as it is.
    if (sizeInBytes <= 0)
        return;
    auto state = OstrafenState::readTree (data, static_cast<size_t> (sizeInBytes));
    if (! state.isValid())
        return;

    OstrafenState::fitValues (state, valueTreeState);
    valueTreeState.replaceState (state);
}

bool OstrafenAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OstrafenAudioProcessor();
}
