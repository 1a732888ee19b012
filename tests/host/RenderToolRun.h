#pragma once

#include <juce_core/juce_core.h>

// Runs the built render tool with the given arguments, as a user would, and collects what it
// printed (standard output and error together).
struct RenderToolRun
{
    int exitCode = -1;
    juce::String output;
};

inline RenderToolRun runRenderTool (const juce::StringArray& arguments)
{
    juce::StringArray command { OSTRAFEN_RENDER_TOOL };
    command.addArray (arguments);
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command[0] };
    RenderToolRun run;
    run.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (600000);
    run.exitCode = (int) process.getExitCode();
    return run;
}
