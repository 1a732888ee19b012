#pragma once

#include "editor/OstrafenComboBoxLookAndFeel.h"
#include "editor/OstrafenSliderLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class OstrafenAudioProcessor;
class ConvolutionReverb;

// The plug-in's fixed 700 x 600 window: the chosen venue's picture and description, the IR
// chooser and the Decay, Color and Dry/Wet knobs. Every control reaches the processor only
// through its parameter attachment; of the reverb it reads the IR names, once.
//
// Threads: everything here runs on the message thread; host automation reaches the controls
// through the attachments, which forward it to the message thread.
//
// Member order matters: the look-and-feels outlive the controls that use them, and each
// attachment goes before the control it binds.
class OstrafenAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    OstrafenAudioProcessorEditor (OstrafenAudioProcessor& owner, juce::AudioProcessorValueTreeState& state, ConvolutionReverb& reverbToUse);
    ~OstrafenAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    OstrafenSliderFillFromCenterLookAndFeel fillFromCenterLookAndFeel;
    OstrafenSliderFillFromLeftLookAndFeel fillFromLeftLookAndFeel;
    OstrafenComboBoxLookAndFeel comboBoxLookAndFeel;

    // The current venue picture's PNG bytes (embedded data, not owned), or null and 0.
    const char* imageData = nullptr;
    int imageSize = 0;

    juce::Label descriptionLabel;
    juce::Slider decaySlider { "Decay" };
    juce::Slider colorSlider { "Color" };
    juce::Slider dryWetSlider { "Dry/Wet" };
    juce::ComboBox irChooser { "IR" };
    juce::Label decayLabel, colorLabel, dryWetLabel;

    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> decayAttachment, colorAttachment, dryWetAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> irIndexAttachment;

    ConvolutionReverb& reverb;

    void showVenue (int irIndex);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrafenAudioProcessorEditor)
};
