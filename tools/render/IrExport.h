#pragma once

#include <juce_core/juce_core.h>

// Writes built-in impulse response `oneBasedIndex` (1 ... 6) exactly as embedded: stereo,
// 48 kHz, 32-bit float, its full stored length. An existing output is replaced only with
// mayReplace. Returns an error text, empty on success.
juce::String writeCatalogueEntry (int oneBasedIndex, const juce::File& output, bool mayReplace);
