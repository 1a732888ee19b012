#pragma once

// libjack prints a handful of lines to the terminal every time a client cannot reach a JACK
// server, and the framework tries to reach one each time it lists devices. quiet() hands libjack
// callbacks that print nothing but note the failure, so the application can say it once, in
// words, with what to do. Has no effect when libjack is not installed (the framework then offers
// no JACK devices either).
//
// Message thread: quiet() before the framework first lists devices, and
// describeMissingServer(). The callbacks run on whichever thread libjack calls them.
namespace OstrafenJackMessages
{
    void quiet();

    // One line if libjack reported an error since quiet(), else an empty text.
    const char* describeMissingServer();
}
