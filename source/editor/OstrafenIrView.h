#pragma once

#include "reverb/IrShaper.h"
#include "reverb/ReverbCurves.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <vector>

// A picture of the IR that plays: its decay envelope (the peak of each pixel column over every
// channel, in dB below the IR's peak, down to floorDb; for a true-stereo IR the four paths, so
// both outputs' envelopes together) after the reverb's own decay and colour shaping (IrShaper) and
// reversal, so that it follows the knobs. It is computed here on the message thread from the
// IR's source samples at their own rate, with no link to the audio thread. A source above
// 96 kHz is thinned to every k-th sample (at least 48 kHz) first: an envelope needs no more,
// and a 30 s file still reshapes quickly while a knob turns.
//
// Scales: time in seconds along the bottom (the whole source, so that a shorter decay visibly ends
// sooner) and level in dB below the peak on the left (0 at the top, floorDb at the bottom). The
// caption names the number it shows: the time the shaped IR takes to fall to floorDb ("-60 dB
// at 0.77 s").
//
// Threads: message thread only. The source samples must outlive the next setSource call (the
// editor passes the embedded venues or a user IR it holds).
class OstrafenIrView : public juce::Component
{
public:
    static constexpr float floorDb = -60.0f;

    explicit OstrafenIrView (const ReverbCurves& curvesToUse) : shaper (curvesToUse) {}

    // The IR's channels (1 ... maxChannels) at its own rate; null channels: nothing to show.
    static constexpr int maxChannels = IrShaper::maxChannels;
    void setSource (const float* const* channels, int numChannels, size_t length, double sampleRate);
    // Reshapes (only when something changed) and repaints.
    void setShaping (float decay, float color, bool reverse);
    void setFont (const juce::Font& font) { captionFont = font; }

    // Seconds of the shaped IR down to floorDb, for the caption and tests.
    double getAudibleSeconds() const noexcept { return audibleSeconds; }
    // "-60 dB at 0.77 s"; empty while there is nothing to show.
    juce::String getCaption() const;
    // Column peaks in dB (floorDb where silent), one per pixel of the width at the last shaping.
    const std::vector<float>& getEnvelope() const noexcept { return envelope; }

    void paint (juce::Graphics& g) override;
    void resized() override { reshape(); }

private:
    void reshape();
    // Where the envelope is drawn: inside the padding, below the caption, right of the level
    // scale and above the time scale.
    juce::Rectangle<float> plotArea() const;
    void paintLevelScale (juce::Graphics& g, juce::Rectangle<float> plot) const;
    void paintTimeScale (juce::Graphics& g, juce::Rectangle<float> plot) const;

    IrShaper shaper;
    std::array<std::vector<float>, maxChannels> source, shaped;
    int numChannels = 0;
    double rate = 48000.0;
    float decayValue = -1.0f, colorValue = 0.0f;
    bool reversed = false;
    std::vector<float> envelope;
    double audibleSeconds = 0.0;
    double sourceSeconds = 0.0;  // the time scale's span
    juce::Font captionFont;
};
