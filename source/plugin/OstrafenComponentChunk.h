#pragma once

#include "plugin/OstrafenStateLimits.h"

#include <cstddef>

// The chunk the VST3 component hands to hosts and gets back through IComponent::setState: the
// processor's state, then the VST3 wrapper's own data in the framework's layout
//
//     state | 8 zero bytes | wrapper data (a binary value tree) | wrapper data size (int64 LE) | "JUCEPrivateData"
//
// (chunks from wrappers without that data are the state alone). The wrapper reads the size
// field and the value tree without bounds checks, so the VST3 layer passes a chunk on only if
// this check accepts its whole structure. No framework headers here: the VST3 layer includes it.
// Pure functions; any thread.
namespace OstrafenComponentChunk
{
    // No chunk the plug-in writes comes near this.
    inline constexpr std::size_t maxBytes = OstrafenStateLimits::maxStateBytes + OstrafenStateLimits::maxWrapperDataBytes + 64;

    // Whether the chunk is one the plug-in could have written: at most maxBytes, the state
    // readable by the processor, and the wrapper data (if present) framed as above, within
    // OstrafenStateLimits::maxWrapperDataBytes and holding only a flat tree of plain values.
    bool isAcceptable (const void* data, std::size_t size);
}
