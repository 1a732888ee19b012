#include "reverb/IrBuffer.h"

#include <cstdlib>

bool IrBuffer::resize (std::size_t newCount) noexcept
{
    if (newCount == count)
        return true;
    release();
    if (newCount == 0)
        return true;
    // Zeroed as the heap hands it out: blocks it maps afresh are zero already.
    auto* memory = static_cast<float*> (std::calloc (newCount, sizeof (float)));
    if (memory == nullptr)
        return false;
    floats = memory;
    count = newCount;
    return true;
}

void IrBuffer::release() noexcept
{
    std::free (floats);
    floats = nullptr;
    count = 0;
}
