#include "reverb/IrCatalogue.h"

#include <cstring>

namespace
{
    constexpr const char* entryNames[IrCatalogue::numEntries] = {
        "PALAU DE LA MUSICA", "UB - VESTIBULO", "MNAC - SALA OVAL",
        "UB - PARANINF", "LA MODEL", "REFUGI 307",
    };
}

IrCatalogue::IrCatalogue()
{
    // TODO(ir-data): the embedded sample data replaces these silent placeholders.
    float* cursor = samples.data();
    for (int index = 0; index < numEntries; ++index)
    {
        auto& entry = entries[static_cast<size_t> (index)];
        std::strncpy (entry.name, entryNames[index], sizeof (entry.name) - 1);
        entry.length = storedLengths[static_cast<size_t> (index)];
        entry.left = cursor;
        entry.right = cursor + entry.length;
        cursor += 2 * entry.length;
    }
}
