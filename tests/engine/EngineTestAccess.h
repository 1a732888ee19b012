#pragma once

#include "engine/ConvolutionEngine.h"
#include "engine/FftDelayedStage.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// The tests' view of the engine's insides (a friend of the engine and its stages): the engine's state
// and limits that only the tests ask about, the stages, their workers, and a hook that holds one
// block job half-way so that timing cases happen on purpose.
struct ConvolutionEngineTestAccess
{
    using Stage = ConvolutionEngineFftStage;

    static constexpr uint32_t maxIrCapacity = ConvolutionEngine::maxIrCapacity;
    static constexpr uint8_t matrixIrChannels = ConvolutionEngine::matrixIrChannels;

    static bool isPrepared (const ConvolutionEngine& engine) { return engine.isPrepared(); }
    static bool hasIr (const ConvolutionEngine& engine) { return engine.hasIr(); }
    static uint32_t internalBlockSize (const ConvolutionEngine& engine) { return engine.getInternalBlockSize(); }
    static uint8_t numChannels (const ConvolutionEngine& engine) { return engine.getNumChannels(); }
    static uint32_t irLength (const ConvolutionEngine& engine) { return engine.getIrLength(); }
    static uint32_t changeLeadSamples (const ConvolutionEngine& engine) { return engine.getChangeLeadSamples(); }
    // Completes the pending jobs and clears every history: the engine as freshly prepared.
    static void reset (ConvolutionEngine& engine) { engine.reset(); }

    template <typename Fn>
    static void forEachStage (const ConvolutionEngine& engine, Fn&& fn)
    {
        for (const auto& stage : engine.fftStages)
            if (stage != nullptr)
                fn (static_cast<const Stage&> (*stage));
    }

    static Stage* findStage (ConvolutionEngine& engine, uint32_t blockSize, Stage::Kind kind = Stage::Kind::delayed)
    {
        for (auto& stage : engine.fftStages)
            if (stage != nullptr && stage->getBlockSize() == blockSize && stage->getKind() == kind)
                return stage.get();
        return nullptr;
    }

    // The shared worker a stage is registered with; null for a stage that runs inline.
    static const DspThread* thread (const Stage& stage) { return stage.isThreaded() ? delayed (stage).queue.getThread() : nullptr; }

    // Silence skipping: off for a reference render; samples skipped; the silent run it needs.
    static void disableSilenceSkipping (ConvolutionEngine& engine) { engine.silenceSkipping = false; }
    static uint64_t skippedSamples (const ConvolutionEngine& engine) { return engine.skippedSamples; }
    static uint32_t silenceSpan (const ConvolutionEngine& engine) { return engine.silenceSpan; }

    // The workers of the threaded stages, in the order of their stages' blocks.
    static std::vector<const DspThread*> workers (const ConvolutionEngine& engine)
    {
        std::vector<const DspThread*> threads;
        forEachStage (engine,
                      [&] (const Stage& stage)
                      {
                          if (stage.isThreaded())
                              threads.push_back (thread (stage));
                      });
        return threads;
    }

    // The time-domain IR that one channel of an IR set in the engine's layout holds, up to the end
    // of the last partition an IR of irLength samples reaches: the head as stored below the first
    // FFT piece, then every partition's spectrum transformed back.
    static std::vector<float> timeDomainIr (const ConvolutionEngine& engine, const float* channel, uint32_t irLength)
    {
        const std::size_t fftStart = engine.irSetFftStart;
        std::vector<float> ir (std::min<std::size_t> (fftStart, irLength));
        std::copy (channel, channel + ir.size(), ir.begin());

        forEachStage (engine,
                      [&] (const Stage& stage)
                      {
                          const std::size_t n = stage.getBlockSize();
                          const std::size_t partitions = stage.partitionsFor (irLength);
                          const std::size_t spectraStart = engine.irSetHeadLength + 2 * (stage.getPieceStart() - fftStart);
                          FftPlan plan;
                          AlignedBuffer spectrum, samples;
                          plan.create (static_cast<uint32_t> (2 * n), nullptr);
                          spectrum.allocate (2 * n);
                          samples.allocate (2 * n);
                          ir.resize (std::max (ir.size(), stage.getPieceStart() + partitions * n));
                          for (std::size_t k = 0; k < partitions; ++k)
                          {
                              std::copy (channel + spectraStart + 2 * n * k, channel + spectraStart + 2 * n * (k + 1), spectrum.get());
                              plan.backward (spectrum.get(), samples.get());
                              std::copy (samples.get(), samples.get() + n,
                                         ir.begin() + static_cast<std::ptrdiff_t> (stage.getPieceStart() + k * n));
                          }
                      });
        return ir;
    }

    // Waits until the workers have completed every job issued (but those of `except`), as a
    // machine fast enough would have it between calls. (An inline job spread over internal blocks
    // goes on in the next calls.)
    static void waitUntilIdle (ConvolutionEngine& engine, const Stage* except = nullptr)
    {
        for (auto& stage : engine.fftStages)
            if (stage != nullptr && stage.get() != except)
                while (! stage->hasCompleted (stage->getJobsIssued()))
                    std::this_thread::sleep_for (std::chrono::microseconds (50));
    }

    // True while a thread waits for a job of the stage that another thread runs.
    static bool hasJobWaiter (const Stage& stage) { return delayed (stage).queue.jobRunning.hasWaiters(); }

    // Takes a threaded stage away from its worker: from then on only the audio thread runs the
    // stage's jobs.
    static void stopWorker (Stage& stage) { stage.detachWorker(); }

    // Holds a delayed stage's threaded block jobs at each channel's end (Gate::onChannelDone).
    template <typename Gate>
    static void installGate (Stage& stage, Gate& gate)
    {
        auto& delayedStage = static_cast<FftDelayedStage&> (stage);
        delayedStage.jobHookContext = &gate;
        delayedStage.jobHook = &Gate::onChannelDone;
    }

private:
    static const FftDelayedStage& delayed (const Stage& stage) { return static_cast<const FftDelayedStage&> (stage); }
};

// Holds job `job` of a stage after it has written its first channel, until opened: the stage's
// buffer set is then half-written, as a job that a busy machine preempts would leave it.
struct JobGate
{
    explicit JobGate (uint64_t heldJob) : job (heldJob) {}

    static void onChannelDone (void* context, uint64_t job, uint32_t channel)
    {
        auto& gate = *static_cast<JobGate*> (context);
        if (job != gate.job || channel != 0)
            return;

        gate.entered.store (true);
        while (! gate.opened.load())
            std::this_thread::sleep_for (std::chrono::microseconds (200));
    }

    void open() { opened.store (true); }

    const uint64_t job;
    std::atomic<bool> entered { false };
    std::atomic<bool> opened { false };
};
