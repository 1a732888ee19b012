/*
 * Builds byte strings shaped like a saved plug-in state: an 8-byte header (the magic, then the
 * XML's length as 32 bits), an XML document of parameter values, a NUL, and the wrapper bytes
 * copied from a real saved chunk. make seeds a fresh Random from the generator's seed and the
 * index, so the same seed and index always give the same chunk, and the index picks the kind in
 * turn. Each kind either damages one part of this layout (random bytes, byte mutations, the
 * wrapper's 64-bit field or tree, the XML's text, nesting or size) or, for valid values, returns
 * the values the chunk holds so a load can be checked against them.
 */
#include "ChunkGenerator.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace
{
    constexpr std::uint32_t binaryXmlMagic = 0x21324356;
    constexpr std::size_t identifierBytes = 15;  // "JUCEPrivateData" ends the wrapper data
    // Width of the 64-bit fields: one opens the wrapper data, one sits just before the identifier,
    // and putUint64 writes exactly this many bytes.
    constexpr std::size_t int64Bytes = 8;

    // Sizes around the chunk limit (64 KB) and far beyond it.
    constexpr std::size_t stateLimit = 64 * 1024;
    // Bounds on how far past stateLimit the oversized kind goes: up to 192 KB in most far cases,
    // up to 2 MB in the rest.
    constexpr std::size_t largeOversized = 192 * 1024;
    constexpr std::size_t largestOversized = 2 * 1024 * 1024;
    // Nesting: under the size limit (7 bytes a level) and the depth that overflowed the stack.
    constexpr int nestingUnderLimit = 9000;
    constexpr int nestingThatCrashed = 100000;

    const char* const parameterIds[] = { "decayState", "colorState", "dryWetState", "irIndexState" };

    // Fragments that steer a parser into its corners.
    const char* const xmlFragments[] = { "<?",
                                         "?>",
                                         "<!--",
                                         "-->",
                                         "<![CDATA[",
                                         "]]>",
                                         "<!DOCTYPE a>",
                                         "<!ENTITY",
                                         "&",
                                         "&amp;",
                                         "&#",
                                         "&#x110000;",
                                         "&#0;",
                                         "&#xD800;",
                                         "&lt;",
                                         "<a>",
                                         "</a>",
                                         "<a/>",
                                         "</",
                                         "<",
                                         ">",
                                         "/>",
                                         "\"",
                                         "'",
                                         "=",
                                         " ",
                                         "\r\n",
                                         "1e300",
                                         "-1e300",
                                         "1e39",
                                         "nan",
                                         "inf",
                                         "-inf",
                                         "0x1p999",
                                         "\xC3",
                                         "\xE2\x82",
                                         "\xF4\x90\x80\x80",
                                         "\xEF\xBB\xBF",
                                         "" /* a NUL */,
                                         "<PARAM id=\"decayState\" value=\"",
                                         "<OstrafenParams>",
                                         "</OstrafenParams>" };

    // Small lengths and the edges of the unsigned and signed 8-, 32- and 64-bit ranges, written
    // into 64-bit fields by mutate and the wrapper-size kind.
    const std::uint64_t interestingSizes[] = { 0,
                                               1,
                                               7,
                                               8,
                                               9,
                                               15,
                                               16,
                                               23,
                                               24,
                                               29,
                                               30,
                                               0x7f,
                                               0x80,
                                               0xff,
                                               0x7fffffff,
                                               0x80000000u,
                                               0xffffffffu,
                                               0x100000000ull,
                                               0x7fffffffffffffffull,
                                               0x8000000000000000ull,
                                               ~0ull };

    // Host byte order, the same order withXml writes the length in.
    std::uint32_t readUint32 (const std::string& s, std::size_t offset)
    {
        std::uint32_t value = 0;
        std::memcpy (&value, s.data() + offset, 4);
        return value;
    }

    std::size_t processorPartBytes (const std::string& chunk)
    {
        // Header, XML and its NUL: an XML of 100 bytes gives 8 + 100 + 1 = 109, the offset where
        // the wrapper data starts.
        return 8 + readUint32 (chunk, 4) + 1;
    }

    std::string nested (int levels)
    {
        // Seven bytes a level: two levels give "<a><a></a></a>", 14 bytes.
        std::string open, close;
        open.reserve ((std::size_t) levels * 3);
        close.reserve ((std::size_t) levels * 4);
        for (int i = 0; i < levels; ++i)
        {
            open += "<a>";
            close += "</a>";
        }
        return open + close;
    }

    std::string valuesXml (const ChunkGenerator::Values& values)
    {
        // Values are named by position, so the i-th value takes the i-th parameter id; more than
        // four values would run past parameterIds.
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><OstrafenParams>";
        for (std::size_t i = 0; i < values.size(); ++i)
        {
            char number[64];
            // Seventeen significant digits, so each double reads back exactly as it was written.
            std::snprintf (number, sizeof (number), "%.17g", values[i]);
            xml += std::string ("<PARAM id=\"") + parameterIds[i] + "\" value=\"" + number + "\"/>";
        }
        return xml + "</OstrafenParams>";
    }

    class Random
    {
    public:
        explicit Random (std::uint64_t seed) : engine (seed) {}
        std::uint64_t next() { return engine(); }
        // Zero yields zero instead of a modulo by zero, so callers may pass an empty string's
        // size.
        std::size_t below (std::size_t n) { return n == 0 ? 0 : (std::size_t) (engine() % n); }
        // True for percent out of 100 draws: chance (10) holds for draws 0 to 9.
        bool chance (int percent) { return below (100) < (std::size_t) percent; }
        char byte() { return (char) (engine() & 0xff); }
        std::string bytes (std::size_t n)
        {
            std::string s (n, '\0');
            for (auto& c : s)
                c = byte();
            return s;
        }

    private:
        std::mt19937_64 engine;
    };

    void putUint64 (std::string& s, std::size_t offset, std::uint64_t value)
    {
        // A write that would run past the end is dropped, so a random offset never grows the
        // string.
        if (offset + int64Bytes <= s.size())
            std::memcpy (s.data() + offset, &value, int64Bytes);
    }

    // One byte-level change anywhere in the chunk.
    void mutate (std::string& s, Random& random)
    {
        // Runs to s.size() inclusive, so inserts can land at the very end; the overwrite cases
        // clamp it back to the last byte.
        const auto at = random.below (s.size() + 1);
        switch (random.below (7))
        {
            case 0:
                if (! s.empty())
                    s[std::min (at, s.size() - 1)] ^= (char) (1 << random.below (8));
                break;
            case 1:
                if (! s.empty())
                    s[std::min (at, s.size() - 1)] = random.byte();
                break;
            case 2: s.insert (at, random.bytes (1 + random.below (16))); break;
            // Up to 15 bytes; at the end of the string this removes nothing.
            case 3: s.erase (at, random.below (16)); break;
            case 4:
                if (at < s.size())
                    s.insert (at, s.substr (at, random.below (64)));
                break;
            // Truncates to any length from empty to unchanged.
            case 5: s.resize (random.below (s.size() + 1)); break;
            default: putUint64 (s, at, interestingSizes[random.below (std::size (interestingSizes))]); break;
        }
    }
}

const char* ChunkGenerator::name (Kind kind)
{
    static const char* const names[] = { "random bytes", "mutated valid", "wrapper size field", "wrapper tree",
                                         "XML damage",   "deep nesting",  "oversized",          "valid values" };
    // Entries follow the order of Kind, one name per kind.
    return names[static_cast<int> (kind)];
}

ChunkGenerator::ChunkGenerator (std::uint64_t seedToUse, std::string savedChunk)
    : seed (seedToUse), wrapperData (savedChunk.substr (std::min (savedChunk.size(), processorPartBytes (savedChunk))))
{}

std::string ChunkGenerator::withXml (const std::string& xml, bool withWrapperData) const
{
    // The length counts the XML alone, not the NUL appended after it, matching processorPartBytes.
    std::string chunk (8, '\0');
    const std::uint32_t length = (std::uint32_t) xml.size();
    std::memcpy (chunk.data(), &binaryXmlMagic, 4);
    std::memcpy (chunk.data() + 4, &length, 4);
    chunk += xml;
    chunk += '\0';
    return withWrapperData ? chunk + wrapperData : chunk;
}

ChunkGenerator::Chunk ChunkGenerator::make (std::uint64_t index) const
{
    // Mixing the index into the seed gives every index its own stream, so one chunk can be remade
    // from its index alone.
    Random random (seed * 0x9e3779b97f4a7c15ull + index);
    // Consecutive indices cycle through the kinds.
    const auto kind = static_cast<Kind> (index % numKinds);

    // A valid chunk with random in-range values on the parameters' steps.
    Values values { (double) random.below (101) / 100.0, (double) random.below (201) / 100.0 - 1.0,
                    (double) random.below (201) / 100.0 - 1.0, 1.0 + (double) random.below (6) };
    // Nine chunks in ten carry the wrapper data; the rest end after the NUL.
    const auto valid = withXml (valuesXml (values), ! random.chance (10));

    Chunk chunk { kind, {}, {} };
    switch (kind)
    {
        case Kind::randomBytes:
        {
            chunk.bytes = random.bytes (random.below (1024));
            // Half of these start with the magic, so they pass the header check and fail later.
            if (chunk.bytes.size() >= 4 && random.chance (50))
                std::memcpy (chunk.bytes.data(), &binaryXmlMagic, 4);
            if (random.chance (30))
                chunk.bytes += wrapperData;
            break;
        }
        case Kind::mutatedValid:
        {
            chunk.bytes = valid;
            for (int n = 1 + (int) random.below (8); --n >= 0;)
                mutate (chunk.bytes, random);
            break;
        }
        case Kind::wrapperSizeField:
        {
            chunk.bytes = withXml (valuesXml (values));
            // The 8 bytes just before the identifier, counted back from the chunk's end.
            const auto offset = chunk.bytes.size() - identifierBytes - int64Bytes;
            // The length of the saved wrapper data between its two 64-bit fields; the near values
            // sit one or a field's width off it, or at the chunk size and the field's own offset.
            const auto saved = (std::uint64_t) (wrapperData.size() - identifierBytes - 2 * int64Bytes);
            const std::uint64_t near[] = { saved - 1, saved + 1, saved + 8, saved + 9, chunk.bytes.size(), chunk.bytes.size() - 23 };
            putUint64 (chunk.bytes, offset,
                       random.chance (50) ? interestingSizes[random.below (std::size (interestingSizes))]
                                          : near[random.below (std::size (near))]);
            break;
        }
        case Kind::wrapperTree:
        {
            chunk.bytes = withXml (valuesXml (values));
            // The region between the wrapper's leading 64-bit field and its trailing one; only
            // bytes inside it are overwritten.
            const auto treeStart = processorPartBytes (chunk.bytes) + int64Bytes;
            const auto treeEnd = chunk.bytes.size() - identifierBytes - int64Bytes;
            const char markers[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x7f, (char) 0x80, (char) 0x84, (char) 0xff };
            for (int n = 1 + (int) random.below (4); --n >= 0;)
                chunk.bytes[treeStart + random.below (treeEnd - treeStart)] =
                    random.chance (50) ? markers[random.below (sizeof (markers))] : random.byte();
            break;
        }
        case Kind::xmlDamage:
        {
            auto xml = valuesXml (values);
            for (int n = 1 + (int) random.below (6); --n >= 0;)
            {
                const auto at = random.below (xml.size() + 1);
                if (random.chance (70))
                {
                    const std::string fragment = xmlFragments[random.below (std::size (xmlFragments))];
                    // An empty literal would insert nothing, so the entry that stands for a NUL
                    // becomes one zero byte.
                    xml.insert (at, fragment.empty() ? std::string (1, '\0') : fragment);
                }
                else
                {
                    // Removes up to 11 characters, which can cut tags, attributes or numbers in
                    // half.
                    xml.erase (at, random.below (12));
                }
            }
            chunk.bytes = withXml (xml, random.chance (80));
            break;
        }
        case Kind::deepNesting:
        {
            // Nine in ten stay under the size limit; the rest use the depth that overflowed the
            // stack.
            const int levels = random.chance (90) ? 1 + (int) random.below (nestingUnderLimit) : nestingThatCrashed;
            const auto inner = nested (levels);
            const auto xml = random.chance (50) ? "<OstrafenParams>" + inner + "</OstrafenParams>" : inner;
            chunk.bytes = withXml (xml, random.chance (80));
            break;
        }
        case Kind::oversized:
        {
            // Most sizes straddle the limit, 65472 to 65727 bytes; the rest run from the limit up
            // to 192 KB or 2 MB past it.
            const auto size = random.chance (80) ? stateLimit - 64 + random.below (256)
                                                 : stateLimit + random.below (random.chance (90) ? largeOversized : largestOversized);
            auto xml = valuesXml (values);
            // Spaces go before the closing root tag until the XML reaches size: a 250-byte
            // document and a size of 65500 get 65250 spaces. A size below the document's length
            // adds none.
            xml.insert (xml.size() - std::strlen ("</OstrafenParams>"), std::string (size > xml.size() ? size - xml.size() : 0, ' '));
            chunk.bytes = withXml (xml, random.chance (80));
            if (random.chance (20))
                chunk.bytes = random.bytes (size);
            break;
        }
        // Only this kind records the values the chunk holds; every other kind leaves expected
        // empty.
        case Kind::validValues:
        case Kind::count:
        {
            chunk.bytes = valid;
            chunk.expected = values;
            break;
        }
    }
    return chunk;
}
