#pragma once

#include "engine/ConvolutionEngine.h"
#include "engine/DspThread.h"
#include "reverb/FilterBiquad.h"
#include "reverb/IrCatalogue.h"

#include <array>
#include <atomic>
#include <cstdint>

// The effect object: one per plug-in instance, held by value inside the processor. It mixes a
// dry path with the input convolved by the prepared impulse response (IR), which a background
// thread ("IrUpdater") keeps reshaping by the decay and colour settings and hands to the engine
// without locks.
//
// Threads and ownership:
// - process (and reconfigure, which it calls) runs on the host's audio thread, which owns every
//   member not listed below while a block runs.
// - init and exit run on the thread the host prepares and releases on, never at the same time as
//   process.
// - updateIr runs on irUpdater. It owns smoothedDecay and the four filters, and writes only
//   irSets[nextIrSet], which the engine is not reading. The audio thread hands work over with
//   nextIrSet, postedDecay, postedColor and updatePending (atomic exchanges, then a wake-up) and
//   never writes a set while updatePending is true.
// - irCatalogue is read-only after construction: any thread may read it.
class ConvolutionReverb
{
public:
    static constexpr int minBlockSize = 16;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxSampleRate = 384000.0;
    static constexpr uint32_t irBufferCapacity = 3840000;
    static constexpr uint32_t minimumIrLength = 24576;
    static constexpr int curveSize = 1024;

    ConvolutionReverb();
    // Stops the threads if the host destroys the instance without releasing it first.
    ~ConvolutionReverb();
    ConvolutionReverb (const ConvolutionReverb&) = delete;
    ConvolutionReverb& operator= (const ConvolutionReverb&) = delete;

    // Fills the parameter curves and types the filters. Prepare thread.
    void init();
    // Stops the engine and the updater; the next accepted block reconfigures. Release thread.
    void exit();

    // input: one (mono) or two (stereo) channels of numSamples samples; output: two writable
    // channels with room for numSamples each (only channel 0 is meaningful in mono). Input and
    // output must not overlap. A block that isAccepted refuses is copied through unchanged and
    // leaves the object as it was. Audio thread.
    void process (const float* const* __restrict input, float* const* __restrict output, bool stereo,
                  double sampleRate, int numSamples, float decay, float color, float dryWet, int irIndex);

    static bool isAccepted (double sampleRate, int numSamples);

    // Offline rendering: the audio thread then waits for due background work (engine jobs, IR
    // rebuilds at hand-over points), so that a render is exact and repeatable. In real time it
    // never waits. Set from the audio thread (or before processing starts).
    void setNonRealtime (bool shouldBeNonRealtime);

    // Reads a 1024-entry curve at x in [0, 1] with linear interpolation.
    static float curveLookup (const float* curve, float x);

    // The six built-in IRs; read-only after construction.
    const IrCatalogue irCatalogue;

    // Read access for tests and diagnostics (audio thread, or while nothing is processing).
    int getIrIndex() const { return irIndex; }
    uint32_t getIrLength() const { return irLength; }
    float getDryGain() const { return dryGain; }
    float getWetGain() const { return wetGain; }
    float getGainSmoothing() const { return gainSmoothing; }
    uint32_t getReconfigureCount() const { return reconfigureCount; }
    const float* getPreparedIr (int channel) const { return irSource[(size_t) channel].data(); }
    const float* getIrSet (int set, int channel) const { return irSets[(size_t) set][(size_t) channel].data(); }
    const ConvolutionEngine& getEngine() const { return engine; }
    float getLowpassCutoff (int channel) const { return lowpassFilters[(size_t) channel].cutoff; }
    float getHighpassCutoff (int channel) const { return highpassFilters[(size_t) channel].cutoff; }
    float getSmoothedDecay() const { return smoothedDecay; }
    const float* getGainCurve() const { return gainCurve.data(); }
    const float* getLowpassCutoffCurve() const { return lowpassCutoffCurve.data(); }
    const float* getHighpassCutoffCurve() const { return highpassCutoffCurve.data(); }
    const float* getDecayCurve() const { return decayCurve.data(); }

private:
    using Channel = std::array<float, irBufferCapacity>;
    using BlockChannel = std::array<float, maxBlockSize>;

    void reconfigure();
    void updateIr();
    void applyGains (const float* const* input, int numSamples, float dryTarget, float wetTarget);
    void handOver (float decay, float color);

    int32_t blockSize = 16;
    float sampleRate = 48000.0f;
    uint8_t numChannels = 2;
    int32_t irIndex = -1;

    ConvolutionEngine engine;

    alignas (64) std::array<BlockChannel, 2> dryBuffer {};
    alignas (64) std::array<BlockChannel, 2> wetInput {};

    uint32_t irLength = 0;
    std::array<Channel, 2> irSource {};
    std::array<std::array<Channel, 2>, 2> irSets {};
    std::atomic<uint8_t> nextIrSet { 0 };

    float dryGain = 0.0f;
    float wetGain = 0.0f;
    std::array<float, curveSize> gainCurve {};
    const uint32_t segmentLength = 16;
    uint32_t numSegments = 1;
    float gainSmoothing = 0.0f;

    std::atomic<float> postedColor { 0.0f };
    std::array<FilterBiquad, 2> lowpassFilters {};
    std::array<FilterBiquad, 2> highpassFilters {};
    std::array<float, curveSize> lowpassCutoffCurve {};
    std::array<float, curveSize> highpassCutoffCurve {};

    std::atomic<float> postedDecay { 0.0f };
    std::array<float, curveSize> decayCurve {};
    float smoothedDecay = 1.0f;
    float irSmoothing = 0.0f;

    DspThread irUpdater;
    std::atomic<bool> updatePending { false };

    // Set by exit: the engine and the updater are stopped, so the next accepted block must
    // reconfigure even if the stream did not change.
    bool needsReconfigure = true;
    bool nonRealtime = false;
    uint32_t reconfigureCount = 0;
    // Signalled by the updater when a rebuild ends; waited on only in offline rendering.
    juce::WaitableEvent rebuildFinished;
};
