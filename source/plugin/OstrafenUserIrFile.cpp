#include "plugin/OstrafenUserIrFile.h"

namespace
{
    // The instance waits at most this long for a load under way when it goes away (the thread
    // is never cancelled: it keeps waiting after that, see DspThread::stopThread).
    constexpr int loaderStopMilliseconds = 10000;
    // A converted IR's length rounds up by a sample of the session's rate at most.
    constexpr double capacityToleranceSeconds = 1.0e-3;
    constexpr double hertzPerKilohertz = 1000.0;
}

OstrafenUserIrFile::OstrafenUserIrFile (OstrafenReverbSwap& reverbsToFeed, const OstrafenSettingsReader& settingsToRead)
    : reverbs (reverbsToFeed),
      settings (settingsToRead),
      loaderThread (
          "IrFileLoader", [] {}, [] {}, [this] { runJob(); })
{
    reverbs.setLoaderThread (&loaderThread);
}

OstrafenUserIrFile::~OstrafenUserIrFile()
{
    loaderThread.stopThread (loaderStopMilliseconds);
    reverbs.setLoaderThread (nullptr);
}

juce::String OstrafenUserIrFile::noRoomMessage (const juce::String& name, double irSeconds, double sampleRate)
{
    const auto kilohertz = juce::String (sampleRate / hertzPerKilohertz, 1);
    const double longest = static_cast<double> (ConvolutionEngine::maxIrCapacity) / sampleRate;
    if (irSeconds > longest)
        return "Cannot play " + name + ": at " + kilohertz + " kHz the reverb holds at most " + juce::String (longest, 1) + " s";
    return "Cannot play " + name + ": not enough memory for its " + juce::String (irSeconds, 1) + " s at " + kilohertz + " kHz";
}

bool OstrafenUserIrFile::prepare (double sampleRate, int maxBlockSize, int numChannels)
{
    const std::lock_guard<std::mutex> guard (handOverLock);
    // The file asked for last plays from the first block: nothing is due any more.
    dueIr = nullptr;
    auto now = settings.read();
    now.userIrId = playingId();
    preparedRate = sampleRate;
    return reverbs.prepare (sampleRate, maxBlockSize, numChannels, now, heldIr, heldId);
}

void OstrafenUserIrFile::release()
{
    const std::lock_guard<std::mutex> guard (handOverLock);
    reverbs.release();
}

void OstrafenUserIrFile::startThread()
{
    const std::lock_guard<std::mutex> guard (threadLock);
    if (! loaderThread.isThreadRunning())
        loaderThread.startThread (juce::Thread::Priority::low);
}

void OstrafenUserIrFile::loadInBackground (const juce::File& file)
{
    {
        // A newer request replaces one the thread has not started on.
        const std::lock_guard<std::mutex> guard (statusLock);
        backgroundFile = file;
        backgroundTicket = ask();
    }
    startThread();
    loaderThread.notify();
}

juce::String OstrafenUserIrFile::loadNow (const juce::File& file)
{
    return load (file, ask(), false);
}

juce::String OstrafenUserIrFile::load (const juce::File& file, uint64_t ticket, bool onLoaderThread)
{
    const auto result = OstrafenIrFile::read (file);
    if (result.error.isNotEmpty())
    {
        setMessage (result.error);
        return result.error;
    }

    const std::lock_guard<std::mutex> guard (handOverLock);
    if (ticket < lastHandedTicket)
        return {};  // a file asked for later was handed over first: it stays
    lastHandedTicket = ticket;
    const uint32_t id = ++lastId == 0 ? ++lastId : lastId;
    if (const auto error = handOver (result.ir, id, result.description.name, onLoaderThread); error.isNotEmpty())
    {
        setMessage (error);
        return error;
    }

    const std::lock_guard<std::mutex> statusGuard (statusLock);
    status.path = file.getFullPathName();
    status.description = result.description;
    status.message = result.warning;  // empty, or the file is cut short
    ir = result.ir;
    // Under the lock with the path, so that getStatus never shows the new path beside the old
    // number.
    seconds.store (static_cast<double> (result.ir->length()) / result.ir->sampleRate, std::memory_order_relaxed);
    chosen.store (true, std::memory_order_relaxed);
    playing.store (id, std::memory_order_relaxed);
    messageGeneration = changed();
    return {};
}

juce::String OstrafenUserIrFile::handOver (const std::shared_ptr<const UserIr>& newIr, uint32_t id, const juce::String& name,
                                           bool onLoaderThread)
{
    // A hand-over the audio thread has not taken yet, or one still due, is replaced by this one.
    const bool withdrew = reverbs.ticket.withdraw();
    dueIr = nullptr;
    if (reverbs.ticket.isTaken())
        return makeDue (newIr, id, name);
    if (! reverbs.isPrepared())
    {
        // The next prepare makes room for it.
        heldIr = newIr;
        heldId = id;
        return notDue ({});
    }

    const int playingIndex = reverbs.playingReverb();
    auto& current = reverbs.reverb (playingIndex);
    const double irSeconds = static_cast<double> (newIr->length()) / newIr->sampleRate;
    if (irSeconds <= current.getUserIrCapacitySeconds() + capacityToleranceSeconds && current.hasChannelRoomFor (*newIr))
    {
        reverbs.releaseIdle();
        current.setUserIr (newIr);
        heldIr = newIr;
        heldId = id;
        reverbs.ticket.publish ({ playingIndex, id });
        return notDue ({});
    }

    // No room: the other reverb is prepared with room for it while the current one plays, on
    // the loader thread (a state restore or a load by hand returns once the file is read).
    if (! onLoaderThread)
        return makeDue (newIr, id, name);
    if (! reverbs.prepareIdle (newIr, id, settings.read()))
    {
        // What was handed over before (and withdrawn above) is what plays, as the status says.
        if (withdrew && heldIr != nullptr && heldIr != newIr)
            handOver (heldIr, heldId, name, true);
        return notDue (noRoomMessage (name, irSeconds, preparedRate));
    }
    heldIr = newIr;
    heldId = id;
    reverbs.ticket.publish ({ 1 - playingIndex, id });
    return notDue ({});
}

juce::String OstrafenUserIrFile::notDue (const juce::String& result)
{
    // After publishing: an offline call that waits for the flag finds the ticket published.
    reverbs.handOverDue.store (false, std::memory_order_release);
    return result;
}

juce::String OstrafenUserIrFile::makeDue (const std::shared_ptr<const UserIr>& newIr, uint32_t id, const juce::String& name)
{
    // Handed over by the loader thread: at once if the audio thread does not crossfade (see
    // runJob), else when the crossfade's end wakes it.
    heldIr = dueIr = newIr;
    heldId = dueId = id;
    dueName = name;
    reverbs.handOverDue.store (true, std::memory_order_release);
    startThread();
    loaderThread.notify();  // also in case the fade ended before the thread was there to wake
    return {};
}

void OstrafenUserIrFile::runJob()
{
    juce::File file;
    uint64_t ticket = 0;
    {
        const std::lock_guard<std::mutex> guard (statusLock);
        std::swap (ticket, backgroundTicket);
        file = backgroundFile;
    }
    if (ticket != 0)
        load (file, ticket, true);

    {
        // Once the audio thread has acknowledged a crossfade, the reverb it left is the loader's.
        const std::lock_guard<std::mutex> guard (handOverLock);
        if (reverbs.ticket.isFree())
        {
            if (dueIr != nullptr)
            {
                const auto due = dueIr;
                if (const auto error = handOver (due, dueId, dueName, true); error.isNotEmpty())
                    setMessage (error);
            }
            else if (reverbs.isPrepared())
            {
                reverbs.releaseIdle();
            }
        }
    }
    reverbs.loaderRan.signal();
}

void OstrafenUserIrFile::restore (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples)
{
    const uint64_t ticket = ask();
    const bool absolute = juce::File::isAbsolutePath (path);
    const juce::File file = absolute ? juce::File (path) : juce::File();
    // Gone, or another audio file under its name: not found. A file there that cannot be read
    // (not audio, a folder, a format refused) says why, as a load by hand does.
    OstrafenIrFile::Description found;
    const bool there = absolute && file.exists();
    if (! there || (OstrafenIrFile::describe (file, found) && found.lengthInSamples != lengthInSamples))
    {
        keepUnplayed (path, name, lengthInSamples, notFoundMessage (name), ticket);
        return;
    }
    if (const auto error = load (file, ticket, false); error.isNotEmpty())
        keepUnplayed (path, name, lengthInSamples, error, ticket);
}

void OstrafenUserIrFile::keepUnplayed (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples,
                                       const juce::String& message, uint64_t ticket)
{
    const std::lock_guard<std::mutex> guard (handOverLock);
    if (ticket < lastHandedTicket)
        return;
    lastHandedTicket = ticket;
    const std::lock_guard<std::mutex> statusGuard (statusLock);
    status.path = path;
    status.description = {};
    status.description.name = name;
    status.description.lengthInSamples = lengthInSamples;
    status.message = message;
    ir = nullptr;
    playing.store (0, std::memory_order_relaxed);
    chosen.store (true, std::memory_order_relaxed);
    messageGeneration = changed();
}

void OstrafenUserIrFile::setMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (statusLock);
    status.message = message;
    messageGeneration = changed();
}

void OstrafenUserIrFile::chooseVenue() noexcept
{
    chosen.store (false, std::memory_order_relaxed);
    playing.store (0, std::memory_order_relaxed);
    venueGeneration.store (changed(), std::memory_order_release);
}

OstrafenUserIrFile::Status OstrafenUserIrFile::getStatus() const
{
    const std::lock_guard<std::mutex> guard (statusLock);
    Status copy;
    copy.chosen = chosen.load (std::memory_order_relaxed);
    copy.playing = playing.load (std::memory_order_relaxed) != 0;
    if (copy.chosen)
    {
        copy.path = status.path;
        copy.description = status.description;
    }
    // A message older than the latest venue choice is over.
    if (messageGeneration > venueGeneration.load (std::memory_order_acquire))
        copy.message = status.message;
    return copy;
}

std::shared_ptr<const UserIr> OstrafenUserIrFile::getIr() const
{
    const std::lock_guard<std::mutex> guard (statusLock);
    return playing.load (std::memory_order_relaxed) != 0 ? ir : nullptr;
}
