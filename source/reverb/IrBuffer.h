#pragma once

#include <cstddef>

// A float array of exactly the length asked for, for the reverb's IR sets and rate-converted
// sources, which the updater sizes and frees as IRs change. A failed allocation leaves it empty
// (no exception on the updater). On the heap rather than in pages of its own: the heap hands a
// build the pages of a freed set again, already resident, where fresh pages cost a fault each
// (measured: tens of microseconds apiece on a virtual machine, which doubled a build).
//
// Threads: one owner at a time sizes and frees it; the floats may be read by any thread the owner
// hands them to (release/acquire, as the reverb's hand-over does).
class IrBuffer
{
public:
    IrBuffer() = default;
    ~IrBuffer() { release(); }
    IrBuffer (const IrBuffer&) = delete;
    IrBuffer& operator= (const IrBuffer&) = delete;

    // Holds exactly `count` floats: the same memory (and values) when the count is unchanged, else
    // new memory, zeroed. False, and empty, when memory is short.
    bool resize (std::size_t count) noexcept;
    void release() noexcept;

    float* data() const noexcept { return floats; }
    std::size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    std::size_t getBytes() const noexcept { return count * sizeof (float); }

private:
    float* floats = nullptr;
    std::size_t count = 0;
};
