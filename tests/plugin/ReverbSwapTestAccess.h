#pragma once

#include "plugin/OstrafenReverbSwap.h"

// The tests' view of the processor's two reverbs (a friend of the swap).
struct OstrafenReverbSwapTestAccess
{
    static const ConvolutionReverb& reverb (const OstrafenReverbSwap& swap, int index) { return swap.reverbs[(size_t) index]; }
    // Nothing is due or handed over, and exactly one reverb is prepared: no crossfade is under way
    // and the one faded out is released.
    static bool settled (const OstrafenReverbSwap& swap)
    {
        return ! swap.handOverDue.load() && swap.ticket.isFree() && swap.reverbs[0].isPrepared() != swap.reverbs[1].isPrepared();
    }
    // A hand-over waits for the audio thread to take it.
    static bool published (const OstrafenReverbSwap& swap) { return ! swap.handOverDue.load() && ! swap.ticket.isFree(); }
};
