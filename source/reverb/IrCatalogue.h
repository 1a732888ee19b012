#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One built-in impulse response: a stereo recording at 48 kHz whose last 16,384 samples per
// channel are zero, so that the engine may round it up to whole 16,384-sample partitions.
struct IrCatalogueEntry
{
    char name[128];     // ASCII, NUL-terminated, rest of the field zero
    uint32_t length;    // stored samples per channel, zero tail included
    const float* left;  // length samples, inside the library's embedded data
    const float* right;
};

// The six built-in IRs in index order. The entries point straight into the library's embedded,
// read-only data (resources/ir, made by tools/ir-generator): nothing is copied, so every instance
// shares one set of pages. Built at construction and never changed afterwards: any thread may
// read it without synchronisation.
class IrCatalogue
{
public:
    static constexpr int numEntries = 6;
    static constexpr uint32_t zeroTailLength = 16384;
    static constexpr uint32_t nativeSampleRate = 48000;
    // Stored lengths of the six entries, zero tails included.
    static constexpr std::array<uint32_t, numEntries> storedLengths { 111920, 279553, 191918, 182233, 205335, 107038 };
    static constexpr uint32_t totalSamplesPerChannel = 111920 + 279553 + 191918 + 182233 + 205335 + 107038;

    IrCatalogue();
    IrCatalogue (const IrCatalogue&) = delete;
    IrCatalogue& operator= (const IrCatalogue&) = delete;

    const IrCatalogueEntry& operator[] (int index) const { return entries[static_cast<size_t> (index)]; }
    static constexpr int size() { return numEntries; }

    // Bytes that the library embeds for entry `index` (both channels); 8 * stored length when
    // the resource files match the table above.
    static size_t embeddedSize (int index);

private:
    std::array<IrCatalogueEntry, numEntries> entries {};
};
