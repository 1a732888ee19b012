#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A host's thread pool in miniature: `count` threads that take turns running the calls handed to
// them. call (k, fn) runs fn on thread k and returns when it has run, so consecutive calls never
// overlap, as a host's process calls never do, but each may come from another thread.
class CallerThreads
{
public:
    explicit CallerThreads (std::size_t count)
    {
        for (std::size_t k = 0; k < count; ++k)
            threads.emplace_back ([this, k] { serve (k); });
    }

    ~CallerThreads()
    {
        {
            std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        changed.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    CallerThreads (const CallerThreads&) = delete;
    CallerThreads& operator= (const CallerThreads&) = delete;

    std::size_t size() const noexcept { return threads.size(); }

    void call (std::size_t thread, const std::function<void()>& fn)
    {
        std::unique_lock<std::mutex> lock (mutex);
        pending = &fn;
        turn = thread;
        changed.notify_all();
        changed.wait (lock, [this] { return pending == nullptr; });
    }

private:
    void serve (std::size_t self)
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            changed.wait (lock, [&] { return stopping || (pending != nullptr && turn == self); });
            if (stopping)
                return;
            (*pending)();
            pending = nullptr;
            changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* pending = nullptr;
    std::size_t turn = 0;
    bool stopping = false;
    std::vector<std::thread> threads;
};
