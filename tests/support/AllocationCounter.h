#pragma once

// Counts heap allocations made by the calling thread between start and stop: every form of
// operator new, and in builds without a sanitizer (which owns malloc there) also malloc, calloc,
// realloc and the aligned allocators. Other threads are not counted.
namespace allocation_counter
{
    void start();
    long stop();  // allocations since start on this thread
}  // namespace allocation_counter
