#pragma once

#include "RenderOptions.h"

// Checks made before anything is loaded or rendered, so that a render that could not be written
// never starts, and no existing file is lost by accident. Each returns a one-line error text,
// empty when all is well.
namespace FileChecks
{
    // The input exists and is a file.
    juce::String checkInput (const juce::File& input);

    // The output can be created in an existing directory; it is never the input file, and an
    // existing file is only replaced when options.force says so.
    juce::String checkOutput (const RenderOptions& options);
}
