#pragma once

#include <juce_core/juce_core.h>

// The paragraph shown under each venue's picture, by IR index 0 ... 5 (the two rooms of the
// university building share one text). Constant data; any thread.
namespace OstrafenVenueDescriptions
{
    constexpr int numVenues = 6;

    // The description of IR k, or an empty string outside 0 ... 5.
    juce::String get (int irIndex);
}
