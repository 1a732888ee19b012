#pragma once

#include "RenderToolRun.h"
#include "WavFiles.h"

#include <gtest/gtest.h>

// Renders `input` into `output` with the render tool and the given options, expects it to
// succeed, and returns what it wrote.
inline juce::AudioBuffer<float> renderWith (const juce::StringArray& options, const juce::File& input, const juce::File& output)
{
    auto arguments = options;
    arguments.addArray ({ input.getFullPathName(), output.getFullPathName() });
    const auto run = runRenderTool (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return WavFiles::read (output);
}
