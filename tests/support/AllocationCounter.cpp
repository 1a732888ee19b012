/*
 * Replaces every global operator new and delete, and in builds without a sanitizer also the C
 * allocators, so that each allocation on a thread bumps that thread's count while counting is on.
 * start zeroes the count and switches counting on, and stop switches it off and returns the count,
 * so a test brackets the code it measures with the two. The new forms take memory from malloc or
 * aligned_alloc, which is why each delete form releases it with free.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#include <malloc.h>

namespace
{
    // Both are per thread, so allocations on other threads never reach this thread's count. The
    // initial-exec model lets the allocators read them without any dynamic TLS setup.
    __attribute__ ((tls_model ("initial-exec"))) thread_local bool counting = false;
    __attribute__ ((tls_model ("initial-exec"))) thread_local long allocations = 0;

    inline void noteAllocation() noexcept
    {
        if (counting)
            ++allocations;
    }

    void* allocateOrThrow (std::size_t size)
    {
        noteAllocation();
        // A zero-byte request still asks for one byte, because operator new must return a distinct
        // non-null pointer even for size 0.
        if (void* memory = std::malloc (size == 0 ? 1 : size))
            return memory;
        throw std::bad_alloc();
    }

    void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
    {
        noteAllocation();
        const auto align = static_cast<std::size_t> (alignment);
        // Rounds size up to a multiple of the alignment, as aligned_alloc requires. Size 10 with
        // alignment 16 gives 16, and size 40 gives 48. Size 0 gives 0, which is then replaced by
        // one alignment unit.
        const std::size_t rounded = (size + align - 1) / align * align;
        if (void* memory = std::aligned_alloc (align, rounded == 0 ? align : rounded))
            return memory;
        throw std::bad_alloc();
    }
}  // namespace

namespace allocation_counter
{
    void start()
    {
        // The count is reset before counting is switched on, so nothing made before start reaches
        // stop's result.
        allocations = 0;
        counting = true;
    }

    long stop()
    {
        counting = false;
        return allocations;
    }
}  // namespace allocation_counter

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}
void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}
void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

// The nothrow forms return malloc's result as it is, so a failure gives null instead of throwing.
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return std::malloc (size == 0 ? 1 : size);
}

// The aligned nothrow forms too: otherwise a sanitizer's own would allocate what the deletes
// below release with free.
void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    // Reuses the throwing aligned path and turns its bad_alloc into null.
    try
    {
        return allocateAlignedOrThrow (size, alignment);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t& tag) noexcept
{
    // Forwards to the scalar aligned nothrow form, where the allocation is noted.
    return operator new (size, alignment, tag);
}

void operator delete (void* memory) noexcept
{
    std::free (memory);
}
void operator delete (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory) noexcept
{
    std::free (memory);
}
void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory, std::size_t) noexcept
{
    std::free (memory);
}
void operator delete (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory, std::align_val_t) noexcept
{
    std::free (memory);
}
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept
{
    std::free (memory);
}

#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
// The C allocators too, forwarded to the C library's own entry points.
extern "C"
{
    // These are glibc's own allocator entry points, called directly so that the replacements below
    // do not call themselves.
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* memory, std::size_t size)
    {
        // A realloc counts as one allocation whether it grows, shrinks or starts from null.
        noteAllocation();
        return __libc_realloc (memory, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** memory, std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        *memory = __libc_memalign (alignment, size);
        return *memory != nullptr ? 0 : 12;  // ENOMEM
    }
}
#endif
