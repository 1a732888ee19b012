#pragma once

#include "Lv2HostSupport.h"

#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// A small LV2 host on lilv for the tests: loads the built bundle into a world of its own, and
// runs instances with the features, ports and messages that the framework's LV2 client expects.
// Single-threaded use from the test's thread.
class Lv2TestHost
{
public:
    Lv2TestHost();
    ~Lv2TestHost();

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;  // null when the bundle does not declare OSTRAFEN_LV2_URI

    // Objects of (subject, predicate) as strings; subject and predicate are full URIs.
    std::vector<std::string> objects (const std::string& subject, const std::string& predicate) const;
    // The one float object of (subject, predicate), or NaN.
    float floatObject (const std::string& subject, const std::string& predicate) const;

    // A parameter's full URI from its ID.
    static std::string parameterUri (const char* parameterId);

    // The XML text of the state chunk inside a saved state's Turtle; empty if there is none.
    static std::string storedChunkText (const std::string& turtle);
};

class Lv2TestInstance
{
public:
    static constexpr int32_t maxBlockLength = 1024;

    Lv2TestInstance (Lv2TestHost& host, double sampleRate);
    ~Lv2TestInstance();

    bool isValid() const { return instance != nullptr; }

    // Sent with the next block, as patch:Set with the parameter's plain value.
    void setParameter (const char* parameterId, float value);

    // One block of stereo audio; the parameter values the plug-in reported during it are
    // added to reportedParameters (parameter ID to plain value).
    void run (const std::vector<float>& left, const std::vector<float>& right, std::vector<float>& outLeft, std::vector<float>& outRight);
    // One block of silence.
    void runSilence (int numFrames);
    // One block of silence; returns the heap allocations the plug-in's run made on this thread.
    long runSilenceCountingAllocations (int numFrames);

    float controlPortValue (const char* symbol) const;

    // The plug-in's state through lilv, as Turtle text, and back.
    std::string saveState();
    bool restoreState (const std::string& turtle);

    std::map<std::string, float> reportedParameters;

private:
    Lv2TestHost& host;
    Lv2HostSupport::HostFeatures features { maxBlockLength };
    Lv2HostSupport::AtomSequence input { features.urids, 65536 };
    Lv2HostSupport::AtomSequence output { features.urids, 65536 };
    LilvInstance* instance = nullptr;
    std::vector<float> controlValues;  // by port index
    std::vector<std::vector<float>> audioInputs, audioOutputs;
    std::map<std::string, uint32_t> controlIndexBySymbol;

    // A block in three steps, so that only the plug-in's run can be counted.
    uint32_t prepareBlock (const float* left, const float* right, size_t numFrames);
    void finishBlock();
};
