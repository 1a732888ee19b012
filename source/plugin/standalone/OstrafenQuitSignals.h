#pragma once

// Ends the standalone application the normal way when it gets SIGTERM (a session manager, kill)
// or SIGINT (Ctrl-C in its terminal): the application quits as if its window were closed, so
// its shutdown saves the settings and the plug-in's state. A second signal ends it at once, as if
// no handler were installed.
//
// A handler may only do async-signal-safe work, so it writes one byte into a pipe whose read end
// the message loop watches; the message thread then asks the application to quit. No timer or
// polling needed. install() and remove(): message thread; the handler: any thread.
namespace OstrafenQuitSignals
{
    void install();
    void remove();
}
