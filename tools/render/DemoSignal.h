#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// A short stereo test signal of drum-like hits (kick, snare, hats, a clap), deterministic, so
// that a render shows off the reverb without any input file.
juce::AudioBuffer<float> makeDemoSignal (double sampleRate);
