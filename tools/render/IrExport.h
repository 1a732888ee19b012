#pragma once

#include "OutputFormat.h"

#include <juce_core/juce_core.h>

// Writes built-in impulse response `oneBasedIndex` (1 ... 6) as embedded: stereo, 48 kHz, its
// full stored length, in the given format (exact in 32-bit float). An existing output is
// replaced only with mayReplace. Returns an error text, empty on success.
juce::String writeCatalogueEntry (int oneBasedIndex, const OutputFormat& format, const juce::File& output, bool mayReplace);
