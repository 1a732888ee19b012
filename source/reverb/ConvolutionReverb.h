#pragma once

#include "reverb/IrCatalogue.h"

#include <cstdint>

// The effect object: one per plug-in instance, held by value inside the processor.
//
// Threads: process runs on the host's audio thread; init and exit on the thread the host uses
// for prepare and release, never at the same time as process. irCatalogue may be read from any
// thread after construction.
class ConvolutionReverb
{
public:
    static constexpr int minBlockSize = 16;
    static constexpr int maxBlockSize = 8192;
    static constexpr double maxSampleRate = 384000.0;

    ConvolutionReverb();
    ~ConvolutionReverb();
    ConvolutionReverb (const ConvolutionReverb&) = delete;
    ConvolutionReverb& operator= (const ConvolutionReverb&) = delete;

    void init();
    void exit();

    // input: one (mono) or two (stereo) channels of numSamples samples; output: two writable
    // channels with room for numSamples each (only channel 0 is meaningful in mono). Input and
    // output must not overlap. A block that isAccepted refuses is copied through unchanged and
    // leaves the object as it was.
    void process (const float* const* __restrict input, float* const* __restrict output, bool stereo,
                  double sampleRate, int numSamples, float decay, float color, float dryWet, int irIndex);

    static bool isAccepted (double sampleRate, int numSamples);

    // The six built-in IRs; read-only after construction.
    const IrCatalogue irCatalogue;
};
