#include "plugin/OstrafenPluginProcessor.h"

#include "editor/OstrafenPluginEditor.h"
#include "plugin/OstrafenParameters.h"
#include "plugin/OstrafenState.h"

#include "reverb/PreDelay.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr double venueTailSeconds = 10.0;
}

OstrafenAudioProcessor::OstrafenAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      valueTreeState (*this, nullptr, OstrafenParameters::stateType, OstrafenParameters::createLayout())
{
    valueTreeState.addParameterListener (OstrafenParameters::irIndexId, this);
}

// A host may destroy an instance without releasing it first; the reverb's destructor then
// stops its threads.
OstrafenAudioProcessor::~OstrafenAudioProcessor()
{
    valueTreeState.removeParameterListener (OstrafenParameters::irIndexId, this);
}

void OstrafenAudioProcessor::parameterChanged (const juce::String&, float)
{
    userIrFile.chooseVenue();
}

const juce::String OstrafenAudioProcessor::getName() const
{
    return "Ostrafen";
}

void OstrafenAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // All heavy work happens here: the reverb allocates, starts its threads and builds the IR
    // for the current parameters. A rate it does not support leaves it passing audio through.
    const int channels = std::clamp (getTotalNumOutputChannels(), 1, 2);
    userIrFile.prepare (sampleRate, std::min (maximumExpectedSamplesPerBlock, maxBlockSize), channels);
}

void OstrafenAudioProcessor::releaseResources()
{
    userIrFile.release();
}

ConvolutionReverb::Settings OstrafenAudioProcessor::readSettings() const
{
    auto settings = settingsReader.read();
    settings.userIrId = userIrFile.playingId();
    return settings;
}

void OstrafenAudioProcessor::processSlice (const float* in0, const float* in1, float* out0, float* out1, int numSamples,
                                           const ConvolutionReverb::Settings& settings)
{
    const float* input[2] = { in0, in1 };
    float* output[2] = { outputBuffer[0].data(), outputBuffer[1].data() };

    reverbs.process (input, output, numSamples, settings);

    // A mono reverb behind a stereo output (a layout change without a new prepare) feeds both.
    const float* right = reverbs.getNumChannels() > 1 ? outputBuffer[1].data() : outputBuffer[0].data();
    std::copy (outputBuffer[0].data(), outputBuffer[0].data() + numSamples, out0);
    if (out1 != nullptr)
        std::copy (right, right + numSamples, out1);
}

void OstrafenAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto settings = readSettings();
    const int numIn = getTotalNumInputChannels();
    const int numOut = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    // The buffer may hold fewer channels than the layout claims if a host misbehaves: nothing
    // past its last channel is touched.
    const int available = buffer.getNumChannels();

    for (int channel = numIn; channel < std::min (numOut, available); ++channel)
        buffer.clear (channel, 0, n);

    if (numIn == 0 || numOut == 0)
        return;

    // Offline bounces wait for background work so that they are exact and repeatable.
    reverbs.setNonRealtime (isNonRealtime());

    if (available < std::max (numIn, numOut) || n <= 0)
        return;

    const float* in0 = buffer.getReadPointer (0);
    const float* in1 = numIn >= 2 ? buffer.getReadPointer (1) : in0;
    float* out0 = buffer.getWritePointer (0);
    float* out1 = numOut > 1 ? buffer.getWritePointer (1) : nullptr;

    if (! reverbs.isPrepared())
    {
        // Unsupported rate: the input passes, a mono input to both outputs.
        if (out1 != nullptr && numIn == 1)
            std::copy (in0, in0 + n, out1);
        return;
    }

    // Slices are processed in place: each slice's input is read into the reverb before the
    // copy back overwrites the same samples of the host buffer.
    for (int start = 0; start < n; start += maxBlockSize)
        processSlice (in0 + start, in1 + start, out0 + start, out1 != nullptr ? out1 + start : nullptr, std::min (maxBlockSize, n - start),
                      settings);
}

double OstrafenAudioProcessor::getTailLengthSeconds() const
{
    // Longer than any venue, and than a user IR file with the longest pre-delay after it.
    return std::max (venueTailSeconds, userIrFile.playingSeconds() + PreDelay::maxMilliseconds / 1000.0);
}
bool OstrafenAudioProcessor::acceptsMidi() const
{
    return false;
}
bool OstrafenAudioProcessor::producesMidi() const
{
    return false;
}
bool OstrafenAudioProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* OstrafenAudioProcessor::createEditor()
{
    return new OstrafenAudioProcessorEditor (*this, valueTreeState, reverb);
}

bool OstrafenAudioProcessor::hasEditor() const
{
    return true;
}
int OstrafenAudioProcessor::getNumPrograms()
{
    return 1;
}
int OstrafenAudioProcessor::getCurrentProgram()
{
    return 0;
}
void OstrafenAudioProcessor::setCurrentProgram (int)
{}
const juce::String OstrafenAudioProcessor::getProgramName (int index)
{
    return index == 0 ? defaultProgramName : juce::String();
}
void OstrafenAudioProcessor::changeProgramName (int, const juce::String&)
{}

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

    if (const auto status = userIrFile.getStatus(); status.chosen)
    {
        juce::ValueTree file (irFileTag);
        file.setProperty (irFilePathAttribute, status.path, nullptr);
        file.setProperty (irFileNameAttribute, status.description.name, nullptr);
        file.setProperty (irFileLengthAttribute, juce::String (status.description.lengthInSamples), nullptr);
        state.appendChild (file, nullptr);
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

    // The file element is the processor's, not the parameters'.
    const auto file = state.getChildWithName (irFileTag);
    state.removeChild (file, nullptr);

    OstrafenState::fitValues (state, valueTreeState);
    valueTreeState.replaceState (state);

    // After the parameters (a changed IR Index has chosen its venue by now): read the file at
    // once, so that what the host plays next is the restored sound.
    if (file.isValid())
        userIrFile.restore (file.getProperty (irFilePathAttribute).toString(), file.getProperty (irFileNameAttribute).toString(),
                            file.getProperty (irFileLengthAttribute).toString().getLargeIntValue());
    else
        userIrFile.chooseVenue();
}

bool OstrafenAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Mono or stereo through, and mono into stereo (a mono track or send): processBlock then
    // feeds the one input to both sides of the stereo IR.
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return input == output || (input == juce::AudioChannelSet::mono() && output == juce::AudioChannelSet::stereo());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OstrafenAudioProcessor();
}
