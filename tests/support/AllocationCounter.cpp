#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    thread_local size_t allocations = 0;
    thread_local int armed = 0;

    void* allocate (size_t size, size_t alignment = 0)
    {
        if (armed > 0)
            ++allocations;
        if (size == 0)
            size = 1;
        void* memory = nullptr;
        if (alignment > alignof (std::max_align_t))
        {
            if (posix_memalign (&memory, alignment, size) != 0)
                memory = nullptr;
        }
        else
            memory = std::malloc (size);
        if (memory == nullptr)
            throw std::bad_alloc();
        return memory;
    }
}

ScopedAllocationCount::ScopedAllocationCount() : start (allocations) { ++armed; }
ScopedAllocationCount::~ScopedAllocationCount() { --armed; }
size_t ScopedAllocationCount::count() const { return allocations - start; }

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, std::align_val_t alignment) { return allocate (size, (size_t) alignment); }
void* operator new[] (size_t size, std::align_val_t alignment) { return allocate (size, (size_t) alignment); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { try { return allocate (size); } catch (...) { return nullptr; } }
void operator delete (void* memory) noexcept { std::free (memory); }
void operator delete[] (void* memory) noexcept { std::free (memory); }
void operator delete (void* memory, size_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, size_t) noexcept { std::free (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { std::free (memory); }
void operator delete (void* memory, size_t, std::align_val_t) noexcept { std::free (memory); }
void operator delete[] (void* memory, size_t, std::align_val_t) noexcept { std::free (memory); }
