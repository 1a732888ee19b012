#pragma once

#include "engine/DspThread.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

// One worker thread that serves every client of the process that registers with it (the engine's
// stages of one block size, or the reverbs' IR builds), so that the thread count does not grow
// with the instances. The thread starts with the first client and stops with the last. The
// process's shared workers are made and owned by WorkerPool, whose header holds the rules that
// span instances (scheduling, lifetime, fork, wake-ups).
//
// A wake-up runs one scan: the worker lets every client run whatever it has pending
// (runPendingWork), in registration order. Why that is enough:
// - No work is lost: a client publishes its work (with its own atomics) before it wakes the
//   worker; a wake-up that comes during a scan is remembered by the DspThread event and brings
//   one more scan, which sees the work. A scan that finds the list changed under it starts again
//   from the first client, so no client is skipped. A client whose work is due before the worker
//   reaches it runs it itself (the stages' claim, see ConvolutionEngineFftStage), so nothing
//   waits for the scan order either.
// - No lock is held across a client's work: the list's mutex is held only to pick the next client
//   and to mark which one runs, so attaching or detaching one client never waits for another
//   client's work (a reverb's IR build may take a fraction of a second). Detach waits only while
//   the worker runs the detaching client itself; once it has returned, the worker is not inside
//   that client and never calls it again, so the client may then free what its work uses.
// - The audio thread takes no lock: it only publishes work and wakes the thread (DspThread,
//   WakeBatch). The mutex is taken by the worker and by attach and detach, which run on prepare
//   and release threads.
// - In a forked child (see WorkerPool) the thread does not exist: attach registers nothing and
//   detach returns at once, touching neither the thread nor a mutex the parent may have held.
//
// Threads: attach and detach on prepare/release threads (any, several at once); getThread's
// notify and WakeBatch from any thread; runPendingWork on the worker only.
class SharedWorker
{
public:
    class Client
    {
    public:
        // Worker: runs the work the client has published and not yet completed, if any.
        virtual void runPendingWork() = 0;

    protected:
        ~Client() = default;
    };

    // rule: the scheduling the worker takes, stepsBelow ranks below its top (see DspThread); null:
    // it keeps its own. onStart runs on the worker each time it starts.
    SharedWorker (const juce::String& name, SchedulingRule* rule, int stepsBelow, const std::function<void()>& onStart);
    ~SharedWorker();
    SharedWorker (const SharedWorker&) = delete;
    SharedWorker& operator= (const SharedWorker&) = delete;

    // Registers a client, starting the thread if it is the first; false (nothing registered) when
    // the thread could not be started or the process is a forked child. Registering a client twice
    // registers it once.
    bool attach (Client& client);
    // Unregisters a client (nothing happens if it is not registered), waiting while the worker runs
    // that client's work, and stops the thread when it was the last one.
    void detach (Client& client);

    DspThread& getThread() noexcept { return thread; }
    const DspThread& getThread() const noexcept { return thread; }

private:
    void scan();

    std::mutex lifecycle;  // orders attach and detach, starts and stops, among prepare threads
    std::mutex listLock;   // clients, running and listChanges
    std::condition_variable runDone;
    std::vector<Client*> clients;
    Client* running = nullptr;  // the client whose work the worker runs now, if any
    uint64_t listChanges = 0;   // detaches so far: a scan that sees it change starts again
    DspThread thread;
};
