#include "plugin/OstrafenUserIrFile.h"

namespace
{
    // A load waits at most this long for the one before it when the instance goes away.
    constexpr int loaderStopMilliseconds = 10000;
}

OstrafenUserIrFile::OstrafenUserIrFile (HandOver handOverToUse, std::function<void()> settleToUse)
    : handOver (std::move (handOverToUse)), settle (std::move (settleToUse))
{}

OstrafenUserIrFile::~OstrafenUserIrFile()
{
    if (loader != nullptr)
        loader->removeAllJobs (false, loaderStopMilliseconds);
}

void OstrafenUserIrFile::loadInBackground (const juce::File& file)
{
    if (loader == nullptr)
        loader = std::make_unique<juce::ThreadPool> (1, 0, juce::Thread::Priority::low);
    loader->addJob ([this, file] { load (file); });
}

juce::String OstrafenUserIrFile::loadNow (const juce::File& file)
{
    return load (file);
}

juce::String OstrafenUserIrFile::load (const juce::File& file)
{
    const auto result = OstrafenIrFile::read (file);
    if (result.error.isNotEmpty())
    {
        setMessage (result.error);
        return result.error;
    }

    // The reverb holds the samples before the audio thread is told their number. One load at a
    // time (the pool has one thread; a state restore and the editor do not load at once).
    uint32_t id = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        id = ++lastId == 0 ? ++lastId : lastId;
    }
    handOver (result.ir, id);
    {
        const std::lock_guard<std::mutex> guard (lock);
        status.path = file.getFullPathName();
        status.description = result.description;
        status.message = {};
        ir = result.ir;
        // Under the lock with the path, so that getStatus never shows the new path beside the
        // old number.
        seconds.store (static_cast<double> (result.ir->length()) / result.ir->sampleRate, std::memory_order_relaxed);
        chosen.store (true, std::memory_order_relaxed);
        playing.store (id, std::memory_order_relaxed);
        messageGeneration = changed();
    }
    settle();
    return {};
}

void OstrafenUserIrFile::restore (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples)
{
    OstrafenIrFile::Description found;
    const bool same = juce::File::isAbsolutePath (path) && OstrafenIrFile::describe (juce::File (path), found)
                      && found.lengthInSamples == lengthInSamples;
    if (! same)
    {
        keepUnplayed (path, name, lengthInSamples, notFoundMessage (name));
        return;
    }
    if (const auto error = load (juce::File (path)); error.isNotEmpty())
        keepUnplayed (path, name, lengthInSamples, error);
}

void OstrafenUserIrFile::keepUnplayed (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples,
                                       const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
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
}

void OstrafenUserIrFile::setMessage (const juce::String& message)
{
    const std::lock_guard<std::mutex> guard (lock);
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
    const std::lock_guard<std::mutex> guard (lock);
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
    const std::lock_guard<std::mutex> guard (lock);
    return playing.load (std::memory_order_relaxed) != 0 ? ir : nullptr;
}
