/*
 * Runs one shared worker thread for a list of clients: each wake-up runs scan, which gives each
 * client a turn with listLock released during its work. attach starts the thread under lifecycle
 * and adds the client. detach removes the client, waits on runDone until the worker has left it,
 * and stops the thread after the last client.
 */
#include "engine/SharedWorker.h"

#include "engine/WorkerPool.h"

#include <algorithm>

namespace
{
    // A stopping worker ends its scan within one client's work, which is bounded.
    constexpr int stopTimeOutMs = 2000;
}

SharedWorker::SharedWorker (const juce::String& name, SchedulingRule* rule, int stepsBelow, const std::function<void()>& onStart)
    : thread (
        name, onStart, [] {}, [this] { scan(); })
{
    if (rule != nullptr)
        thread.followRule (*rule, stepsBelow);
}

SharedWorker::~SharedWorker()
{
    thread.stopThread (-1);
}

bool SharedWorker::attach (Client& client)
{
    if (! WorkerPool::hasWorkers())
        return false;

    const std::lock_guard<std::mutex> order (lifecycle);
    // Holding lifecycle means a detach that is stopping the thread finishes before this checks
    // whether the thread runs.
    if (! thread.isThreadRunning() && ! thread.startThread (juce::Thread::Priority::normal))
        return false;

    const std::lock_guard<std::mutex> list (listLock);
    if (std::find (clients.begin(), clients.end(), &client) == clients.end())
        clients.push_back (&client);
    return true;
}

void SharedWorker::detach (Client& client)
{
    if (! WorkerPool::hasWorkers())
        return;

    const std::lock_guard<std::mutex> order (lifecycle);
    bool last = false;
    {
        std::unique_lock<std::mutex> list (listLock);
        const auto found = std::find (clients.begin(), clients.end(), &client);
        if (found == clients.end())
            return;
        clients.erase (found);
        // A scan in progress sees this count change and restarts, because erase shifts later
        // clients to indices it may already have passed.
        ++listChanges;
        last = clients.empty();
        // The wait releases listLock, so the worker can finish this client's work and notify;
        // notifications after other clients' runs leave the wait in place.
        runDone.wait (list, [&] { return running != &client; });
    }
    if (last)
        thread.stopThread (stopTimeOutMs);
}

void SharedWorker::scan()
{
    std::unique_lock<std::mutex> list (listLock);
    for (std::size_t next = 0; next < clients.size(); ++next)
    {
        Client* const client = clients[next];
        running = client;
        const uint64_t changes = listChanges;
        list.unlock();
        client->runPendingWork();
        list.lock();
        running = nullptr;
        runDone.notify_all();
        // The largest size_t wraps to 0 at the loop's increment.
        if (listChanges != changes)
            next = static_cast<std::size_t> (-1);  // the list moved: from the first client again
    }
}
