#pragma once

#include <cstddef>

// Counts heap allocations made by the calling thread while a ScopedAllocationCount is alive.
// The test programs replace the global operator new family to feed it.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    size_t count() const;

private:
    size_t start;
};
