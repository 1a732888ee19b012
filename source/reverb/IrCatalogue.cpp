#include "reverb/IrCatalogue.h"

#include <algorithm>
#include <cstring>

// The stored IRs, linked in from IrCatalogueData.S: one symbol per file, the files back to back,
// and a symbol one past the last byte.
#define OSTRAFEN_IR_SYMBOL(name) extern "C" __attribute__ ((visibility ("hidden"))) const unsigned char name[];
OSTRAFEN_IR_SYMBOL (ostrafenIrData0)
OSTRAFEN_IR_SYMBOL (ostrafenIrData1)
OSTRAFEN_IR_SYMBOL (ostrafenIrData2)
OSTRAFEN_IR_SYMBOL (ostrafenIrData3)
OSTRAFEN_IR_SYMBOL (ostrafenIrData4)
OSTRAFEN_IR_SYMBOL (ostrafenIrData5)
OSTRAFEN_IR_SYMBOL (ostrafenIrDataEnd)
#undef OSTRAFEN_IR_SYMBOL

static_assert (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the embedded IRs are little-endian float32");

namespace
{
    constexpr const char* entryNames[IrCatalogue::numEntries] = {
        "PALAU DE LA MUSICA", "UB - VESTIBULO", "MNAC - SALA OVAL", "UB - PARANINF", "LA MODEL", "REFUGI 307",
    };

    const unsigned char* const embeddedFiles[IrCatalogue::numEntries + 1] = {
        ostrafenIrData0, ostrafenIrData1, ostrafenIrData2, ostrafenIrData3, ostrafenIrData4, ostrafenIrData5, ostrafenIrDataEnd,
    };
}

size_t IrCatalogue::embeddedSize (int index)
{
    return static_cast<size_t> (embeddedFiles[index + 1] - embeddedFiles[index]);
}

namespace
{
    // What an entry whose embedded file has the wrong size plays instead: silence, one zero tail
    // of meaningful samples followed by the zero tail. Never written; it lives in zeroed memory.
    constexpr uint32_t silentEntryLength = 2 * IrCatalogue::zeroTailLength;
    const float silentSamples[silentEntryLength] {};
}

IrCatalogue::IrCatalogue()
{
    for (int index = 0; index < numEntries; ++index)
    {
        auto& entry = entries[static_cast<size_t> (index)];
        std::strncpy (entry.name, entryNames[index], sizeof (entry.name) - 1);

        // The data is little-endian float32 at 4-byte aligned offsets (every file is a whole
        // number of stereo frames, the first one 64-byte aligned), so it is read in place. A file
        // of the wrong size would misplace the right channel: that entry plays silence instead.
        const uint32_t stored = storedLengths[static_cast<size_t> (index)];
        const size_t bytes = 2 * static_cast<size_t> (stored) * sizeof (float);
        if (embeddedSize (index) == bytes)
        {
            entry.length = stored;
            entry.left = reinterpret_cast<const float*> (embeddedFiles[index]);
            entry.right = entry.left + stored;
        }
        else
        {
            entry.length = silentEntryLength;
            entry.left = entry.right = silentSamples;
        }
    }
}
