/*
 * Decides whether a chunk may be loaded as state. A chunk ending in the wrapper identifier is
 * split into the state, an 8-byte zero field, the wrapper data, and its 8-byte size.
 * WrapperDataReader must accept the wrapper data as a flat value tree, and the state part must
 * parse as a tree. The reader only moves forward within its bounds and returns false on any byte
 * it does not expect.
 */
#include "plugin/OstrafenComponentChunk.h"

#include "plugin/OstrafenState.h"

#include <cstring>

namespace
{
    constexpr char wrapperDataIdentifier[] = "JUCEPrivateData";
    // 15, the identifier's characters without the terminating NUL that sizeof counts.
    constexpr size_t identifierBytes = sizeof (wrapperDataIdentifier) - 1;
    constexpr size_t sizeFieldBytes = 8;  // int64 LE, before the identifier
    constexpr size_t zeroFieldBytes = 8;  // int64 0, before the wrapper data

    // A wrapper data tree holds a handful of flags at most.
    constexpr int maxWrapperProperties = 16;

    // The framework's value markers and the byte counts (marker included) they are written with.
    enum ValueMarker : juce::uint8
    {
        markerInt = 1,
        markerTrue = 2,
        markerFalse = 3,
        markerDouble = 4,
        markerInt64 = 6,
        markerUndefined = 9
    };
    constexpr int compressedIntMaxBytes = 4;
    constexpr juce::uint8 compressedIntSignBit = 0x80;

    // Bounded reading of the framework's binary value-tree format.
    class WrapperDataReader
    {
    public:
        WrapperDataReader (const juce::uint8* data, size_t size) : p (data), end (data + size) {}

        // A tree of wrapper data: its type, plain-valued properties, no children, nothing after.
        bool isFlatTree()
        {
            juce::String type;
            int numProperties = 0, numChildren = 0;
            // The tree's type must be the identifier itself, and a count above 16 fails before any
            // property is read.
            if (! readString (type) || type != wrapperDataIdentifier || ! readCompressedInt (numProperties)
                || numProperties > maxWrapperProperties)
                return false;

            for (int i = 0; i < numProperties; ++i)
            {
                juce::String name;
                if (! readString (name) || name.isEmpty() || ! readPlainValue())
                    return false;
            }

            // p == end rejects any bytes left after the child count.
            return readCompressedInt (numChildren) && numChildren == 0 && p == end;
        }

    private:
        const juce::uint8* p;
        const juce::uint8* const end;

        bool readString (juce::String& text)
        {
            // The search covers only the bytes left; if none are left, or no NUL is among them,
            // the read fails.
            const auto* nul = static_cast<const juce::uint8*> (std::memchr (p, 0, static_cast<size_t> (end - p)));
            if (nul == nullptr)
                return false;
            const auto* start = reinterpret_cast<const char*> (p);
            const auto length = static_cast<size_t> (nul - p);
            p = nul + 1;
            if (! juce::CharPointer_UTF8::isValidString (start, static_cast<int> (length)))
                return false;
            text = juce::String::fromUTF8 (start, static_cast<int> (length));
            return true;
        }

        // Non-negative values only: counts and sizes.
        bool readCompressedInt (int& value)
        {
            if (p >= end)
                return false;
            const auto sizeByte = *p++;
            const int numBytes = sizeByte & ~compressedIntSignBit;
            // A set high bit marks a negative value, which a count never is. For example, 02 34 12
            // reads two little-endian bytes as 0x1234, which is 4660.
            if ((sizeByte & compressedIntSignBit) != 0 || numBytes > compressedIntMaxBytes || end - p < numBytes)
                return false;
            juce::uint32 result = 0;
            for (int i = 0; i < numBytes; ++i)
                result |= static_cast<juce::uint32> (p[i]) << (8 * i);
            p += numBytes;
            // Four bytes can exceed the int range, so larger values fail rather than turning
            // negative.
            if (result > static_cast<juce::uint32> (std::numeric_limits<int>::max()))
                return false;
            value = static_cast<int> (result);
            return true;
        }

        bool readPlainValue()
        {
            int numBytes = 0;
            if (! readCompressedInt (numBytes) || end - p < numBytes)
                return false;
            if (numBytes == 0)
                return true;  // a void value

            int expectedBytes = 0;
            // numBytes is at least 1 and within the bytes left, so the marker is readable. Each
            // marker needs its exact length: 1 alone, 5 for an int, 9 for a double or int64.
            switch (*p)
            {
                case markerTrue:
                case markerFalse:
                case markerUndefined: expectedBytes = 1; break;
                case markerInt: expectedBytes = 5; break;
                case markerDouble:
                case markerInt64: expectedBytes = 9; break;
                default: return false;
            }
            if (numBytes != expectedBytes)
                return false;
            p += numBytes;
            return true;
        }
    };
}

namespace OstrafenComponentChunk
{
    bool isAcceptable (const void* data, std::size_t size)
    {
        if (data == nullptr || size == 0 || size > maxBytes)
            return false;

        const auto* bytes = static_cast<const juce::uint8*> (data);
        auto stateSize = size;

        // Without the identifier at the end, the whole chunk is taken as state.
        if (size >= identifierBytes + sizeFieldBytes
            && std::memcmp (bytes + size - identifierBytes, wrapperDataIdentifier, identifierBytes) == 0)
        {
            const auto wrapperSize = juce::ByteOrder::littleEndianInt64 (bytes + size - identifierBytes - sizeFieldBytes);
            const auto framing = identifierBytes + sizeFieldBytes + zeroFieldBytes;
            if (wrapperSize > OstrafenStateLimits::maxWrapperDataBytes || size < framing + static_cast<size_t> (wrapperSize))
                return false;

            // Example: with size 1000 and wrapper size 40, the size field starts at 977, the
            // wrapper data at 937 and the zero field at 929, leaving 929 state bytes.
            const auto wrapperStart = size - identifierBytes - sizeFieldBytes - static_cast<size_t> (wrapperSize);
            stateSize = wrapperStart - zeroFieldBytes;
            if (juce::ByteOrder::littleEndianInt64 (bytes + stateSize) != 0)
                return false;
            if (wrapperSize > 0 && ! WrapperDataReader (bytes + wrapperStart, static_cast<size_t> (wrapperSize)).isFlatTree())
                return false;
        }

        return OstrafenState::readTree (bytes, stateSize).isValid();
    }
}
