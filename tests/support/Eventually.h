#pragma once

#include <chrono>
#include <thread>

// Polls until the condition holds (true) or the time-out passes (false): for states another
// thread reaches. The time-out is generous, since it only bounds a failing test.
template <typename Condition>
bool eventually (Condition condition, std::chrono::milliseconds timeOut = std::chrono::seconds (10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeOut;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}
