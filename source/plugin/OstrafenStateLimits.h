#pragma once

#include <cstddef>
#include <cstdint>

// Sizes of the state chunk, shared by the processor and the VST3 layer (which includes no
// framework headers, hence this separate header).
namespace OstrafenStateLimits
{
    // A real state chunk is about 250 bytes; anything far beyond that did not come from the
    // plug-in and is refused before it is read.
    inline constexpr std::size_t maxStateBytes = 64 * 1024;

    // The VST3 wrapper's own data after the state (a bypass flag) takes about 30 bytes.
    inline constexpr std::size_t maxWrapperDataBytes = 1024;
}
