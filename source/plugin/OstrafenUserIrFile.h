#pragma once

#include "plugin/OstrafenIrFile.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The user's IR file of one plug-in instance: which file is chosen, whether it plays, and the one
// message about it (a refused file, or a saved file that is missing). A file is read and checked
// on a background thread (a pool thread started by the first load) and handed to the reverb,
// which prepares it in the background while the current IR plays and crossfades it in; then
// playingId names it to the audio thread. A refused file changes nothing but the message.
//
// The chosen file stays chosen (and in the state) until a venue is chosen, also when it is
// missing on reload: then the venue of IR Index plays, and saving again keeps the path.
//
// Threads:
// - loadInBackground: the message thread. restore and loadNow: any thread but the audio thread
//   (the processor's state restore reads the file at once, so that a render or a bounce that
//   follows it starts on the file).
// - chooseVenue and playingId: any thread, the audio thread included (atomics only): a host
//   automating IR Index calls chooseVenue from its audio thread.
// - getStatus and getIr: any thread but the audio thread (a lock the audio thread never takes);
//   getGeneration: any thread, counts every change of the status, so that the editor polls it.
class OstrafenUserIrFile
{
public:
    struct Status
    {
        bool chosen = false;  // a file is chosen (it may still be missing or refused)
        bool playing = false;
        juce::String path;
        OstrafenIrFile::Description description;  // as saved, or as read
        juce::String message;                     // empty, or one line for the editor
    };

    // Hands a checked IR and its number to the reverb; returns once the reverb holds it (the
    // processor's OstrafenReverbSwap::handOver, which makes room for a long one). settle runs
    // after the audio thread has been told the number (OstrafenReverbSwap::releaseRetired).
    using HandOver = std::function<void (std::shared_ptr<const UserIr>, uint32_t)>;

    OstrafenUserIrFile (HandOver handOverToUse, std::function<void()> settleToUse);
    ~OstrafenUserIrFile();  // waits for a load under way

    void loadInBackground (const juce::File& file);
    // Reads and hands over file now; returns the error, empty when it plays.
    juce::String loadNow (const juce::File& file);
    // From a saved state: loads path if the file there is still the one described (its length in
    // samples), else keeps it chosen with "IR file not found: NAME".
    void restore (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples);

    void chooseVenue() noexcept;
    uint32_t playingId() const noexcept { return playing.load (std::memory_order_relaxed); }
    // Seconds of the file that plays (0 for none); any thread.
    double playingSeconds() const noexcept
    {
        return playing.load (std::memory_order_relaxed) != 0 ? seconds.load (std::memory_order_relaxed) : 0.0;
    }

    Status getStatus() const;
    std::shared_ptr<const UserIr> getIr() const;
    uint32_t getGeneration() const noexcept { return generation.load (std::memory_order_acquire); }

    static juce::String notFoundMessage (const juce::String& name) { return "IR file not found: " + name; }

private:
    juce::String load (const juce::File& file);
    void setMessage (const juce::String& message);
    // A chosen file that does not play: the venue of IR Index plays meanwhile.
    void keepUnplayed (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples, const juce::String& message);
    uint32_t changed() noexcept { return generation.fetch_add (1, std::memory_order_acq_rel) + 1; }

    const HandOver handOver;
    const std::function<void()> settle;
    mutable std::mutex lock;  // guards status and ir
    Status status;
    std::shared_ptr<const UserIr> ir;
    uint32_t lastId = 0;                          // under lock
    uint32_t messageGeneration = 0;               // under lock: when the message was set
    std::atomic<uint32_t> venueGeneration { 0 };  // when a venue was last chosen
    std::atomic<uint32_t> playing { 0 };
    std::atomic<double> seconds { 0.0 };
    std::atomic<bool> chosen { false };
    std::atomic<uint32_t> generation { 0 };
    std::unique_ptr<juce::ThreadPool> loader;  // message thread

    JUCE_DECLARE_NON_COPYABLE (OstrafenUserIrFile)
};
