#include "editor/OstrafenPluginEditor.h"

#include "plugin/OstrafenPluginProcessor.h"

// PLACEHOLDER: the full editor replaces this empty window.
OstrafenAudioProcessorEditor::OstrafenAudioProcessorEditor (OstrafenAudioProcessor& processor,
                                                            juce::AudioProcessorValueTreeState& state,
                                                            ConvolutionReverb& reverbToUse)
    : juce::AudioProcessorEditor (processor), valueTreeState (state), reverb (reverbToUse)
{
    setSize (700, 600);
}

OstrafenAudioProcessorEditor::~OstrafenAudioProcessorEditor() = default;
void OstrafenAudioProcessorEditor::paint (juce::Graphics&) {}
void OstrafenAudioProcessorEditor::resized() {}
