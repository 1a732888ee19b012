/*
 * Turns SIGTERM and SIGINT into a byte on a non-blocking pipe whose read end the Linux message
 * loop watches; the loop's callback drains the pipe and quits the application. install sets up the
 * pipe, the callback and the handlers once; while the pipe exists a second install does nothing.
 * remove undoes all three and lets install run again.
 */
#include "plugin/standalone/OstrafenQuitSignals.h"

#include <juce_events/juce_events.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int handledSignals[] = { SIGTERM, SIGINT };
    constexpr int noPipe = -1;

    // Written by install() before any handler can run, read by the handler.
    int pipeEnds[2] = { noPipe, noPipe };

    extern "C" void onQuitSignal (int signalNumber)
    {
        // Restores the default in the handler itself, so a second signal is not caught.
        std::signal (signalNumber, SIG_DFL);  // the next one ends the program
        const char byte = 1;
        // The pipe is non-blocking: when full, the byte is dropped rather than the handler
        // blocking, and the ones waiting already wake the loop.
        [[maybe_unused]] const auto written = ::write (pipeEnds[1], &byte, 1);
    }
}

namespace OstrafenQuitSignals
{
    void install()
    {
        // When the pipe cannot be made, nothing is installed and both signals keep their default
        // action.
        if (pipeEnds[0] != noPipe || ::pipe2 (pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;

        juce::LinuxEventLoop::registerFdCallback (pipeEnds[0],
                                                  [] (int fd)
                                                  {
                                                      char bytes[16];
                                                      // Drains every byte, so the read end is not reported
                                                      // readable again for signals already handled.
                                                      while (::read (fd, bytes, sizeof (bytes)) > 0)
                                                      {}
                                                      juce::JUCEApplicationBase::quit();
                                                  });

        struct sigaction action
        {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        // Calls that a signal interrupts resume instead of failing.
        action.sa_flags = SA_RESTART;
        for (const int signalNumber : handledSignals)
            sigaction (signalNumber, &action, nullptr);
    }

    void remove()
    {
        if (pipeEnds[0] == noPipe)
            return;
        for (const int signalNumber : handledSignals)
            std::signal (signalNumber, SIG_DFL);
        juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
        ::close (pipeEnds[0]);
        ::close (pipeEnds[1]);
        // Lets a later install run again.
        pipeEnds[0] = pipeEnds[1] = noPipe;
    }
}
