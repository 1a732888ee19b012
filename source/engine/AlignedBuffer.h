#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

// A heap array of floats aligned for the FFT library's SIMD loads, sized once by its owner on a
// non-audio thread and cleared or freed there too. Allocation failure leaves it empty.
class AlignedBuffer
{
public:
    static constexpr std::size_t alignment = 64;  // one cache line; the FFT needs 16

    // Replaces the contents with `count` zeros; false (and empty) when memory is short.
    bool allocate (std::size_t count)
    {
        release();
        if (count == 0)
            return true;

        auto* memory = static_cast<float*> (::operator new (count * sizeof (float), std::align_val_t { alignment }, std::nothrow));
        if (memory == nullptr)
            return false;

        data.reset (memory);
        size = count;
        clear();
        return true;
    }

    void release() noexcept
    {
        data.reset();
        size = 0;
    }

    void clear() noexcept
    {
        if (size > 0)
            std::memset (data.get(), 0, size * sizeof (float));
    }

    float* get() const noexcept { return data.get(); }
    std::size_t getSize() const noexcept { return size; }
    std::size_t getBytes() const noexcept { return size * sizeof (float); }

private:
    struct AlignedDelete
    {
        void operator() (float* memory) const noexcept { ::operator delete (memory, std::align_val_t { alignment }); }
    };

    std::unique_ptr<float, AlignedDelete> data;
    std::size_t size = 0;
};
