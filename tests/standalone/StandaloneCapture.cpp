// ostrafen_standalone_capture APP OUT.png [close|term|int]
//
// Test helper, run on an X display of its own (xvfb-run): starts APP, waits for its top-level
// window "Ostrafen" to show and its picture to settle, writes the window's pixels to OUT.png,
// then ends APP: by closing the window the way a window manager does (WM_DELETE_WINDOW, the
// default), or with SIGTERM or SIGINT sent to the process that owns the window, as a session
// manager, kill or Ctrl-C does. Waits for APP to end; prints its output and exit code; exits
// with 0 only if it captured and APP quit with 0.

#include "XCapture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <iostream>
#include <string>

namespace
{
    constexpr int pollMilliseconds = 250;
    constexpr juce::uint32 appearTimeout = 30000;
    constexpr juce::uint32 settleMinimum = 1000;
    constexpr juce::uint32 settleTimeout = 15000;
    constexpr int quitTimeout = 20000;

    Window findViewableWindow (Display* display, const char* name)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
            return 0;
        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            // The framework names its windows in UTF-8, which XFetchName does not read.
            XTextProperty windowName {};
            XWindowAttributes attributes;
            if (XGetWMName (display, children[i], &windowName) != 0 && windowName.value != nullptr)
            {
                if (std::strcmp (reinterpret_cast<const char*> (windowName.value), name) == 0
                    && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                    found = children[i];
                XFree (windowName.value);
            }
        }
        if (children != nullptr)
            XFree (children);
        return found;
    }

    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        if (! a.isValid() || ! b.isValid() || a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    juce::Image captureWhenSettled (Display* display, Window window)
    {
        const auto start = juce::Time::getMillisecondCounter();
        juce::Image previous;
        while (juce::Time::getMillisecondCounter() - start < settleTimeout)
        {
            juce::Thread::sleep (pollMilliseconds);
            XWindowAttributes attributes;
            if (XGetWindowAttributes (display, window, &attributes) == 0)
                return {};
            auto capture = XCapture::captureWindow (window, attributes.width, attributes.height);
            if (juce::Time::getMillisecondCounter() - start >= settleMinimum && sameImage (capture, previous))
                return capture;
            previous = capture;
        }
        return previous;
    }

    // The process that owns the window, as the framework records it (_NET_WM_PID); 0 if unknown.
    pid_t windowOwner (Display* display, Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        pid_t pid = 0;
        if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                                &count, &remaining, &data)
                == Success
            && data != nullptr)
        {
            if (type == XA_CARDINAL && format == 32 && count == 1)
                pid = static_cast<pid_t> (*reinterpret_cast<unsigned long*> (data));
            XFree (data);
        }
        return pid;
    }

    void askToClose (Display* display, Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &event);
        XFlush (display);
    }
}

int main (int argc, char** argv)
{
    const std::string ending = argc == 4 ? argv[3] : "close";
    if ((argc != 3 && argc != 4) || (ending != "close" && ending != "term" && ending != "int"))
    {
        std::cerr << "usage: ostrafen_standalone_capture APP OUT.png [close|term|int]\n";
        return 2;
    }
    XCapture::prepareXlib();
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::cerr << "no X display\n";
        return 1;
    }

    // A window manager would have made these atoms already; the framework only looks them up
    // when it starts and so would not recognise a close request made with atoms it did not see.
    XInternAtom (display, "WM_PROTOCOLS", False);
    XInternAtom (display, "WM_DELETE_WINDOW", False);
    XSync (display, False);

    juce::ChildProcess app;
    if (! app.start (juce::StringArray { argv[1] }, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        std::cerr << "cannot start " << argv[1] << "\n";
        return 1;
    }

    bool captured = false;
    Window window = 0;
    const auto start = juce::Time::getMillisecondCounter();
    while (window == 0 && app.isRunning() && juce::Time::getMillisecondCounter() - start < appearTimeout)
    {
        juce::Thread::sleep (pollMilliseconds);
        window = findViewableWindow (display, "Ostrafen");
    }

    if (window == 0)
        std::cout << "no window appeared\n";
    else
    {
        const auto image = captureWhenSettled (display, window);
        juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
        output.deleteFile();
        juce::FileOutputStream stream (output);
        captured = image.isValid() && stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
        if (! captured)
            std::cout << "cannot capture the window\n";
        if (ending == "close")
            askToClose (display, window);
        else if (const auto pid = windowOwner (display, window); pid > 0)
            kill (pid, ending == "term" ? SIGTERM : SIGINT);
        else
            std::cout << "the window names no process to signal\n";
    }

    const bool quit = app.waitForProcessToFinish (quitTimeout);
    if (! quit)
    {
        std::cout << "the application did not quit\n";
        app.kill();
    }
    std::cout << app.readAllProcessOutput() << "\n";
    const auto exitCode = quit ? static_cast<int> (app.getExitCode()) : -1;
    std::cout << "exit code " << exitCode << std::endl;
    XCloseDisplay (display);
    return captured && exitCode == 0 ? 0 : 1;
}
