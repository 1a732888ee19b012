#pragma once

#include "engine/DspThread.h"

#include <functional>
#include <mutex>
#include <vector>

// One worker thread that serves every client of the process that registers with it (the engine's
// stages of one block size, or the reverbs' IR builds), so that the thread count does not grow
// with the instances. The thread starts with the first client and stops with the last.
//
// A wake-up runs one scan: the worker takes the client list's mutex and lets every client run
// whatever it has pending (runPendingWork), in registration order. Why that is enough:
// - No work is lost: a client publishes its work (with its own atomics) before it wakes the
//   worker; a wake-up that comes during a scan is remembered by the DspThread event and brings
//   one more scan, which sees the work. A client whose work is due before the worker reaches it
//   runs it itself (the stages' claim, see ConvolutionEngineFftStage), so nothing waits for the
//   scan order either.
// - The audio thread takes no lock: it only publishes work and wakes the thread (DspThread,
//   WakeBatch). The mutex is taken by the worker around a scan and by attach and detach, which
//   run on prepare and release threads. Once detach has returned, the worker is not inside the
//   client and never calls it again, so the client may then free what its work uses.
// - The worker objects live until the process ends (static objects, see the users' accessors)
//   and are only started and stopped: a WakeBatch chain may still lead through a worker that has
//   just stopped, and it must stay a valid object.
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

    // followRank: the worker follows the scheduling of the audio thread that published last, this
    // many ranks below it (see DspThread::followDriver); negative: it keeps its own. onStart runs on
    // the worker each time it starts.
    SharedWorker (const juce::String& name, int followRank, const std::function<void()>& onStart);
    ~SharedWorker();
    SharedWorker (const SharedWorker&) = delete;
    SharedWorker& operator= (const SharedWorker&) = delete;

    // Registers a client, starting the thread if it is the first; false (nothing registered) when
    // the thread could not be started. Registering a client twice registers it once.
    bool attach (Client& client);
    // Unregisters a client (nothing happens if it is not registered), waiting for a scan under way,
    // and stops the thread when it was the last one.
    void detach (Client& client);

    DspThread& getThread() noexcept { return thread; }
    const DspThread& getThread() const noexcept { return thread; }

private:
    void scan();

    std::mutex lifecycle;  // orders attach and detach, starts and stops, among prepare threads
    std::mutex scanning;   // the client list: the worker holds it for a scan
    std::vector<Client*> clients;
    DspThread thread;
};
