#pragma once

// Counts threads started (pthread_create, which std::thread and the framework's threads use) by
// the calling thread between start and stop. Builds with a sanitizer keep the sanitizer's own
// pthread_create, so there nothing is counted.
namespace thread_start_counter
{
    void start();
    long stop();  // threads started by this thread since start

    // Threads of this process right now (from /proc/self/task). A thread that has been joined may
    // still be counted for a moment while the system tears it down, so poll for an expected count.
    int countLiveThreads();
    // The live count once it has held still for 50 ms (or after 2 s): threads of an earlier test
    // may still be ending (slowly under a sanitizer), and a count taken then is never reached again.
    int settledLiveThreads();
    // Polls until the live count is `expected`; false after 5 s.
    bool liveThreadsReturnTo (int expected);
}  // namespace thread_start_counter
