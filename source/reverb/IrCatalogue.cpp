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
        "PALAU DE LA MUSICA", "UB - VESTIBULO", "MNAC - SALA OVAL",
        "UB - PARANINF", "LA MODEL", "REFUGI 307",
    };

    const unsigned char* const embeddedFiles[IrCatalogue::numEntries + 1] = {
        ostrafenIrData0, ostrafenIrData1, ostrafenIrData2, ostrafenIrData3,
        ostrafenIrData4, ostrafenIrData5, ostrafenIrDataEnd,
    };
}

size_t IrCatalogue::embeddedSize (int index)
{
    return static_cast<size_t> (embeddedFiles[index + 1] - embeddedFiles[index]);
}

IrCatalogue::IrCatalogue()
{
    float* cursor = samples.data();
    for (int index = 0; index < numEntries; ++index)
    {
        auto& entry = entries[static_cast<size_t> (index)];
        std::strncpy (entry.name, entryNames[index], sizeof (entry.name) - 1);
        entry.length = storedLengths[static_cast<size_t> (index)];
        entry.left = cursor;
        entry.right = cursor + entry.length;

        // A file of the wrong size cannot shift the entries after it: each entry takes exactly
        // its stored length, and whatever the file lacks stays silent.
        const size_t bytes = 2 * static_cast<size_t> (entry.length) * sizeof (float);
        std::memcpy (cursor, embeddedFiles[index], std::min (bytes, embeddedSize (index)));
        cursor += 2 * entry.length;
    }
}
