#pragma once

#include "editor/OstrafenComboBoxLookAndFeel.h"
#include "editor/OstrafenIrView.h"
#include "editor/OstrafenSliderLookAndFeel.h"
#include "editor/OstrafenSwitchLookAndFeel.h"
#include "reverb/UserIr.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class OstrafenAudioProcessor;
class ConvolutionReverb;

// The plug-in's fixed 700 x 600 window: the chosen venue's picture and description, or for an IR
// file its decay envelope, name and details; the IR chooser (the six venues, then "Load IR
// file..."); the Pre-delay, Decay, Color, Reverse and Dry/Wet controls; a view of the IR after
// decay and colour (OstrafenIrView); and one line for a refused or missing file. An audio file
// dropped anywhere on the window is loaded as "Load IR file..." does. Every control reaches the
// processor through its parameter attachment; files go through the processor's user IR file,
// whose state the editor polls (a venue automated from the audio thread changes it without a
// message to the editor).
//
// Threads: everything here runs on the message thread; host automation reaches the controls
// through the attachments, which forward it to the message thread.
//
// Member order matters: the look-and-feels outlive the controls that use them, and each
// attachment goes before the control it binds.
class OstrafenAudioProcessorEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    // The chooser's item that opens the file dialog (after the venues' 1 ... 6).
    static constexpr int loadFileItemId = 100;
    static constexpr const char* loadFileItemText = "Load IR file...";
    // How often the file state and the knobs the IR view follows are looked at.
    static constexpr int pollHz = 20;

    OstrafenAudioProcessorEditor (OstrafenAudioProcessor& owner, juce::AudioProcessorValueTreeState& state,
                                  const ConvolutionReverb& reverbToUse);
    ~OstrafenAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

private:
    OstrafenSliderFillFromCenterLookAndFeel fillFromCenterLookAndFeel;
    OstrafenSliderFillFromLeftLookAndFeel fillFromLeftLookAndFeel;
    OstrafenComboBoxLookAndFeel comboBoxLookAndFeel;
    OstrafenSwitchLookAndFeel switchLookAndFeel;

    // The current venue picture's PNG bytes (embedded data, not owned), or null and 0.
    const char* imageData = nullptr;
    int imageSize = 0;
    // An IR file plays: its envelope and name replace the picture.
    bool showingFile = false;
    juce::String fileName;
    bool dragHovering = false;

    juce::Label descriptionLabel;
    juce::Label messageLabel;
    OstrafenIrView irView;
    juce::Slider decaySlider { "Decay" };
    juce::Slider colorSlider { "Color" };
    juce::Slider dryWetSlider { "Dry/Wet" };
    juce::Slider preDelaySlider { "Pre-delay" };
    juce::ToggleButton reverseButton { "Reverse" };
    juce::ComboBox irChooser { "IR" };
    juce::Label decayLabel, colorLabel, dryWetLabel, preDelayLabel, reverseLabel;

    OstrafenAudioProcessor& ostrafen;
    juce::AudioProcessorValueTreeState& valueTreeState;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> decayAttachment, colorAttachment, dryWetAttachment,
        preDelayAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> reverseAttachment;
    // IR Index through a plain attachment: the chooser also lists the file entry, which is no
    // value of the parameter.
    std::unique_ptr<juce::ParameterAttachment> irIndexAttachment;
    std::unique_ptr<juce::FileChooser> fileChooser;

    const ConvolutionReverb& reverb;
    uint32_t seenFileGeneration = 0;
    const UserIr* viewedFile = nullptr;  // the file IR the view shows (kept alive by heldIr)
    std::shared_ptr<const UserIr> heldIr;
    int viewedVenue = -1;
    // IR Index as its attachment last reported it (the parameter tells its attachments before
    // the value tree's raw value follows).
    float irIndexValue = 1.0f;

    void chooserChanged();
    void openFileChooser();
    // Shows what plays: the file, or the venue of IR Index; and the file message, if any.
    void refresh();
    void showVenue (int irIndex);
    void showFile (const UserIr& ir, const juce::String& name, const juce::String& path);
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OstrafenAudioProcessorEditor)
};
