#pragma once

#include "engine/DspThread.h"
#include "plugin/OstrafenIrFile.h"
#include "plugin/OstrafenReverbSwap.h"
#include "plugin/OstrafenSettingsReader.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <mutex>

// The loader of the user's IR files, one per plug-in instance, and the one owner of what goes
// from a file to the audio thread. It reads and checks a file (OstrafenIrFile), decides whether
// it fits the reverb that plays, prepares the other reverb when it does not, and publishes the
// reverb and the file's number with one ticket (OstrafenReverbSwap); it keeps which file is
// chosen, whether it plays, and the one message about it (a refused file, or a saved file that
// is missing or unreadable). A refused file changes nothing but the message: what played plays.
//
// Nobody waits for the audio thread, and a state restore or a load by hand only reads the file:
// a file that needs the other reverb prepared is held as due, and the loader thread prepares it
// and publishes (offline calls wait for that, so a bounce starts on the file). So is a file asked
// for while the audio thread crossfades to the other reverb (it owns both then): the fade's end
// wakes the loader thread, which hands it over. A host that stops calling process mid-fade finds it handed over when it calls
// again, or at its next prepare, which prepares the last file asked for. A hand-over published
// and not yet taken is withdrawn and replaced by a newer one. So with the host stopped, the file
// asked for last is what plays when processing resumes, and the status names it. Loads may
// overlap (the editor's in the background, a state restore): each takes a number when asked, and
// a load finishing after a newer one was handed over is dropped.
//
// The chosen file stays chosen (and in the state) until a venue is chosen, also when it is
// missing on reload: then the venue of IR Index plays, and saving again keeps the path.
//
// Threads:
// - prepare and release: the host's prepare thread (never during process).
// - loadInBackground: any thread but the audio thread (the editor's message thread); the file is
//   read on this instance's thread "IrFileLoader" (started by the first load that needs it),
//   which also releases the reverb left after a crossfade and hands over what was due.
// - loadNow and restore: any thread but the audio thread (the processor's state restore reads the
//   file at once, so that a render or a bounce that follows starts on it).
// - chooseVenue and playingId: any thread, the audio thread included (atomics only): a host
//   automating IR Index calls chooseVenue from its audio thread.
// - getStatus and getIr: any thread but the audio thread (a lock the audio thread never takes);
//   getGeneration: any thread, counts every change of the status, so that the editor polls it.
// Locks: handOverLock (the reverbs' preparation, publishing) before statusLock (the status);
// neither is ever taken by the audio thread.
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

    OstrafenUserIrFile (OstrafenReverbSwap& reverbsToFeed, const OstrafenSettingsReader& settingsToRead);
    ~OstrafenUserIrFile();  // waits for a load under way

    // The processor's prepareToPlay and releaseResources: the reverb that plays is prepared with
    // room for the file asked for last.
    bool prepare (double sampleRate, int maxBlockSize, int numChannels);
    void release();

    void loadInBackground (const juce::File& file);
    // Reads and hands over file now; returns the error, empty when it plays (or will, once the
    // audio thread has ended a crossfade).
    juce::String loadNow (const juce::File& file);
    // From a saved state: loads path if the file there is still the one described (its length in
    // samples); keeps it chosen with "IR file not found: NAME" when it is gone or another file
    // has taken its name, or with the reader's reason when it is there but cannot be read.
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
    // The message for a file that the reader accepts but the reverb cannot hold at this rate.
    static juce::String noRoomMessage (const juce::String& name, double seconds, double sampleRate);

private:
    friend struct OstrafenUserIrFileTestAccess;

    juce::String load (const juce::File& file, uint64_t ticket, bool onLoaderThread);
    // Under handOverLock: hands ir over as number id; returns the error, empty when it plays or
    // is due. Only the loader thread prepares a reverb: elsewhere a file that needs one is due.
    juce::String handOver (const std::shared_ptr<const UserIr>& ir, uint32_t id, const juce::String& name, bool onLoaderThread);
    // Under handOverLock: nothing is due any more (after publishing); returns result.
    juce::String notDue (const juce::String& result);
    // Under handOverLock: ir waits for the loader thread, which is woken.
    juce::String makeDue (const std::shared_ptr<const UserIr>& ir, uint32_t id, const juce::String& name);
    // The loader thread's job: a background load asked for, then what the end of a crossfade
    // leaves to do.
    void runJob();
    void startThread();
    void setMessage (const juce::String& message);
    // A chosen file that does not play: the venue of IR Index plays meanwhile.
    void keepUnplayed (const juce::String& path, const juce::String& name, juce::int64 lengthInSamples, const juce::String& message,
                       uint64_t ticket);
    uint64_t ask() noexcept { return asked.fetch_add (1, std::memory_order_relaxed) + 1; }
    uint32_t changed() noexcept { return generation.fetch_add (1, std::memory_order_acq_rel) + 1; }

    OstrafenReverbSwap& reverbs;
    const OstrafenSettingsReader& settings;

    // --- under handOverLock
    std::mutex handOverLock;
    uint64_t lastHandedTicket = 0;  // the newest request handed over (or kept unplayed)
    uint32_t lastId = 0;
    std::shared_ptr<const UserIr> heldIr;  // the file asked for last (what a prepare plays)
    uint32_t heldId = 0;
    std::shared_ptr<const UserIr> dueIr;  // asked for during a crossfade, not handed over yet
    uint32_t dueId = 0;
    juce::String dueName;
    double preparedRate = 0.0;  // of the last prepare

    // --- under statusLock
    mutable std::mutex statusLock;
    Status status;
    std::shared_ptr<const UserIr> ir;
    uint32_t messageGeneration = 0;  // when the message was set
    juce::File backgroundFile;       // asked for by loadInBackground, not read yet
    uint64_t backgroundTicket = 0;

    std::atomic<uint64_t> asked { 0 };
    std::atomic<uint32_t> venueGeneration { 0 };  // when a venue was last chosen
    std::atomic<uint32_t> playing { 0 };
    std::atomic<double> seconds { 0.0 };
    std::atomic<bool> chosen { false };
    std::atomic<uint32_t> generation { 0 };

    std::mutex threadLock;  // starts the thread once
    DspThread loaderThread;

    JUCE_DECLARE_NON_COPYABLE (OstrafenUserIrFile)
};
