#pragma once

#include "plugin/OstrafenReverbSwap.h"
#include "plugin/OstrafenSettingsReader.h"
#include "plugin/OstrafenUserIrFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

// The object the host drives through the VST3 client: buses, the parameters, the state
// chunk and the audio callback. It does no signal processing of its own; every block goes to
// the reverb once.
//
// Threads: processBlock runs on the host's audio thread; prepareToPlay, releaseResources, the
// state calls and createEditor come from the host's other threads, never concurrently with
// processBlock (framework contract). The audio thread reads only the atomic raw parameter
// values and the user IR file's number, and owns reverb and outputBuffer while a block runs.
// IR Index changes reach parameterChanged on whatever thread sets them (the audio thread too).
//
// The state chunk is the parameter tree's XML, plus an optional <IrFile path name length/>
// element while a file is chosen; chunks without it choose the venue of IR Index.
class OstrafenAudioProcessor : public juce::AudioProcessor, private juce::AudioProcessorValueTreeState::Listener
{
public:
    // The longest block the reverb processes in one call; longer host blocks go through in slices.
    static constexpr int maxBlockSize = 8192;

    // The name of the one program, which hosts list (and validators require to be non-empty).
    static constexpr const char* defaultProgramName = "Default";

    OstrafenAudioProcessor();
    ~OstrafenAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Owned by the framework's parameter machinery; the editor binds to it by reference.
    juce::AudioProcessorValueTreeState valueTreeState;

private:
    // The parameters as the reverb takes them; any thread.
    OstrafenSettingsReader settingsReader { valueTreeState };

public:
    // The effect (with room that grows for a long user IR); audio thread only, apart from
    // the loader's side (see there).
    OstrafenReverbSwap reverbs;
    // Its catalogue and curves, which the editor reads; read-only.
    const ConvolutionReverb& reverb = reverbs.first();
    // The user's IR file and its loader (see there for its threads), which prepares and feeds the
    // reverbs; after them.
    OstrafenUserIrFile userIrFile { reverbs, settingsReader };

    // Names of the state's file element and its attributes.
    static constexpr const char* irFileTag = "IrFile";
    static constexpr const char* irFilePathAttribute = "path";
    static constexpr const char* irFileNameAttribute = "name";
    static constexpr const char* irFileLengthAttribute = "length";

private:
    // Scratch output the reverb writes into; audio thread only.
    std::array<std::array<float, maxBlockSize>, 2> outputBuffer {};

    // The parameters, and the user IR file's number while one is chosen; any thread.
    ConvolutionReverb::Settings readSettings() const;
    // IR Index moved: a venue is chosen, which replaces the file.
    void parameterChanged (const juce::String& parameterId, float newValue) override;
    void processSlice (const float* in0, const float* in1, float* out0, float* out1, int numSamples,
                       const ConvolutionReverb::Settings& settings);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrafenAudioProcessor)
};
