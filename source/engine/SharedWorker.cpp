#include "engine/SharedWorker.h"

#include <algorithm>

namespace
{
    // A stopping worker ends its scan within one client's work, which is bounded.
    constexpr int stopTimeOutMs = 2000;
}

SharedWorker::SharedWorker (const juce::String& name, int followRank, const std::function<void()>& onStart)
    : thread (
        name, onStart, [] {}, [this] { scan(); })
{
    thread.followDriver (followRank);
}

SharedWorker::~SharedWorker()
{
    thread.stopThread (-1);
}

bool SharedWorker::attach (Client& client)
{
    const std::lock_guard<std::mutex> order (lifecycle);
    if (! thread.isThreadRunning() && ! thread.startThread (juce::Thread::Priority::normal))
        return false;

    const std::lock_guard<std::mutex> list (scanning);
    if (std::find (clients.begin(), clients.end(), &client) == clients.end())
        clients.push_back (&client);
    return true;
}

void SharedWorker::detach (Client& client)
{
    const std::lock_guard<std::mutex> order (lifecycle);
    bool last = false;
    {
        const std::lock_guard<std::mutex> list (scanning);
        const auto found = std::find (clients.begin(), clients.end(), &client);
        if (found == clients.end())
            return;
        clients.erase (found);
        last = clients.empty();
    }
    if (last)
        thread.stopThread (stopTimeOutMs);
}

void SharedWorker::scan()
{
    const std::lock_guard<std::mutex> list (scanning);
    for (auto* client : clients)
        client->runPendingWork();
}
