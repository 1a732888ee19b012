#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// Waits for a child to end within timeOut: its exit status, or -1 (the child then killed) when it
// hangs or ends by a signal.
inline int waitForChild (pid_t child, std::chrono::milliseconds timeOut)
{
    const auto deadline = std::chrono::steady_clock::now() + timeOut;
    int status = 0;
    while (waitpid (child, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill (child, SIGKILL);
            waitpid (child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return WIFEXITED (status) ? WEXITSTATUS (status) : -1;
}

// Runs `body` in a forked child, which exits with its result (0: passed) through exit, so that
// static destructors and exit handlers run as they do in a real process. Returns the child's exit
// status, or -1 when it has not ended within timeOut (it is then killed): a hang fails the caller
// instead of hanging the suite.
inline int runInForkedChild (const std::function<int()>& body, std::chrono::milliseconds timeOut)
{
    std::fflush (nullptr);  // nothing buffered is written twice
    const pid_t child = fork();
    if (child == 0)
        std::exit (body());
    if (child < 0)
        return -1;
    return waitForChild (child, timeOut);
}
