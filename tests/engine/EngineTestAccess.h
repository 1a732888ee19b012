#pragma once

#include "engine/ConvolutionEngine.h"

#include <atomic>
#include <chrono>
#include <thread>

// The tests' view of the engine's insides (a friend of the engine and its stages): the stages, their
// workers, and a hook that holds one block job half-way so that timing cases happen on purpose.
struct ConvolutionEngineTestAccess
{
    using Stage = ConvolutionEngineFftStage;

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

    static const DspThread& thread (const Stage& stage) { return stage.thread; }

    // Waits until no job of any stage (but `except`) runs, as a machine fast enough would have it
    // between calls.
    static void waitUntilIdle (ConvolutionEngine& engine, const Stage* except = nullptr)
    {
        for (auto& stage : engine.fftStages)
            if (stage != nullptr && stage.get() != except)
                stage->isIdle (true);
    }

    template <typename Gate>
    static void installGate (Stage& stage, Gate& gate)
    {
        stage.jobHookContext = &gate;
        stage.jobHook = &Gate::onChannelDone;
    }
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
