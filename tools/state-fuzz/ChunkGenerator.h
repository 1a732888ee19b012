#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Generated component state chunks, each a pure function of (seed, index), so that any chunk of
// a run can be replayed alone. Kinds: random bytes, mutated valid chunks (wrapper data included),
// damaged wrapper size fields and wrapper trees, textual XML damage, deep nesting, oversized
// chunks, and valid chunks with random values that must restore exactly. Single thread.
class ChunkGenerator
{
public:
    enum class Kind
    {
        randomBytes,
        mutatedValid,
        wrapperSizeField,
        wrapperTree,
        xmlDamage,
        deepNesting,
        oversized,
        validValues,
        count
    };
    static constexpr int numKinds = static_cast<int> (Kind::count);
    static const char* name (Kind kind);

    // Parameter values in their own ranges: decay, color, dry/wet, IR index.
    using Values = std::array<double, 4>;

    struct Chunk
    {
        Kind kind;
        std::string bytes;
        std::optional<Values> expected;  // set when the chunk is valid and must restore exactly
    };

    // savedChunk: a chunk the component wrote (its wrapper data is reused).
    ChunkGenerator (std::uint64_t seed, std::string savedChunk);

    Chunk make (std::uint64_t index) const;

    // The processor part of a component chunk holding this XML text, with the saved wrapper data.
    std::string withXml (const std::string& xml, bool withWrapperData = true) const;

private:
    std::uint64_t seed;
    std::string wrapperData;  // everything after the processor part of the saved chunk
};
