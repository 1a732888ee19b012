#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class OstrafenAudioProcessor;
class ConvolutionReverb;

// The plug-in's fixed 700 x 600 window. Message thread only.
class OstrafenAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    OstrafenAudioProcessorEditor (OstrafenAudioProcessor& processor,
                                  juce::AudioProcessorValueTreeState& valueTreeState,
                                  ConvolutionReverb& reverb);
    ~OstrafenAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    juce::AudioProcessorValueTreeState& valueTreeState;
    ConvolutionReverb& reverb;
};
