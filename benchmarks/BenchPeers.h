#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The rate every peer runs at (the IR's and the pacing's).
constexpr double benchSampleRate = 48000.0;

// One convolution engine under test, driven block by block on the calling (audio) thread.
class BenchPeer
{
public:
    virtual ~BenchPeer() = default;

    virtual std::string name() const = 0;

    // Sets up for host block blockSize with a stereo IR (both channels irLength samples at 48 kHz).
    // False when this peer cannot run the configuration with zero latency.
    virtual bool prepare (uint32_t blockSize, const std::vector<float> (&ir)[2], uint32_t irLength) = 0;

    // Offline: wait for every background job, so that the output is exact (used for the check).
    virtual void setOffline (bool offline) = 0;

    virtual void process (const float* const* input, float* const* output) = 0;

    // Calls of any length up to the block size given to prepare; only peers that accept them
    // (acceptsAnyLength) are run with varying calls.
    virtual bool acceptsAnyLength() const { return false; }
    virtual void process (const float* const* input, float* const* output, uint32_t numSamples)
    {
        static_cast<void> (numSamples);
        process (input, output);
    }

    // The longest call the host will make, before prepare (0: the block size); only peers that
    // accept any length use it.
    virtual void setLongestCall (uint32_t longestCall) { static_cast<void> (longestCall); }

    // Blocks whose background work was late (or which the peer reported as late).
    virtual uint64_t overruns() const = 0;

    virtual void release() = 0;

    // Instances this peer plays on the audio thread (see makeInstances).
    virtual std::size_t instanceCount() const { return 1; }
};

std::unique_ptr<BenchPeer> makeOstrafenPeer();
// workerPolicy, workerPriority: what the library's start_process gets for its worker threads; with
// a real-time policy it places every worker below workerPriority.
std::unique_ptr<BenchPeer> makeZitaPeer (int workerPolicy, int workerPriority);
std::unique_ptr<BenchPeer> makeJucePeer();
// count instances of the peers `make` returns, played one after the other in every call on the
// audio thread (a host's N plug-in instances on one thread); overruns are summed.
std::unique_ptr<BenchPeer> makeInstances (std::size_t count, const std::function<std::unique_ptr<BenchPeer>()>& make);
