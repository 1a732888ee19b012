#pragma once

#include <juce_graphics/juce_graphics.h>

// Reading back what an X server shows. A hosted plug-in editor draws into its own child window
// through its own copy of the framework, so its pixels can only be read from the server.
namespace XCapture
{
    // Must run before anything else talks to X: the host and the plug-in use X from more than
    // one thread, and a foreign window going away must not end the process.
    void prepareXlib();

    // Empty when the X display (DISPLAY) opens; otherwise one line that says why not. The
    // framework would crash further on without one. After prepareXlib, as every Xlib call.
    juce::String displayProblem();

    // The window's contents, children included, as an opaque RGB image; invalid on failure.
    juce::Image captureWindow (unsigned long windowId, int width, int height);
}
