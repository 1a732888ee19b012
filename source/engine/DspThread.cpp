#include "engine/DspThread.h"

DspThread::DspThread (const juce::String& name,
                      const std::function<void()>& onStartIn,
                      const std::function<void()>& onStopIn,
                      const std::function<void()>& jobIn)
    : juce::Thread (name, 0), onStart (onStartIn), onStop (onStopIn), job (jobIn)
{
}

DspThread::~DspThread()
{
    stopThread (-1);
}

bool DspThread::startThread (Priority priority)
{
    if (isThreadRunning())
        return false;

    startPriority = priority;
    return juce::Thread::startThread (priority);
}

void DspThread::signalStop()
{
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
    }
}

bool DspThread::stopThread (int timeOutMilliseconds)
{
    if (! isThreadRunning())
        return true;

    signalStop();
    const bool inTime = waitForThreadToExit (timeOutMilliseconds);

    if (! inTime)
        waitForThreadToExit (-1);

    // Consume a wake-up left over from the stop request or from a notify during the last job.
    wait (0);
    return inTime;
}

void DspThread::run()
{
    onStart();

    while (! threadShouldExit())
    {
        if (wait (-1))
        {
            if (threadShouldExit())
                break;

            job();
        }
    }

    onStop();
}
