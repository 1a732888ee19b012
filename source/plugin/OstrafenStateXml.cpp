/*
 * Parses the state's XML text in one forward pass and builds a juce::XmlElement tree from it.
 * parse first refuses input that is null, empty, too long for an int, contains a NUL or is not
 * valid UTF-8, then hands the rest to a Reader. The Reader's document method skips the prolog,
 * reads the root's start tag and then loops over the markup with an explicit stack of open
 * elements instead of recursing. Its helpers all move one shared cursor, p, and check it against
 * end before each read. Any failure returns null, and the unique_ptr to the root frees whatever
 * was already built.
 */
#include "plugin/OstrafenStateXml.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
    // Highest Unicode code point and the surrogate range, which a character reference may not name.
    constexpr juce::uint32 maxCodePoint = 0x10ffff;
    constexpr juce::uint32 firstSurrogate = 0xd800, lastSurrogate = 0xdfff;

    // Only ASCII letters, '_' and ':' may start a name, so a name that starts with any other byte
    // makes readName fail and the whole parse with it.
    bool isNameStart (char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }
    bool isNameChar (char c)
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
    bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // Encodes in one to four bytes by range, for example 0xe9 becomes 0xc3 0xa9. readReference
    // only passes code points from 1 to 0x10ffff outside the surrogates.
    void appendUtf8 (std::string& out, juce::uint32 codePoint)
    {
        if (codePoint < 0x80)
        {
            out += static_cast<char> (codePoint);
        }
        else if (codePoint < 0x800)
        {
            out += static_cast<char> (0xc0 | (codePoint >> 6));
            out += static_cast<char> (0x80 | (codePoint & 0x3f));
        }
        else if (codePoint < 0x10000)
        {
            out += static_cast<char> (0xe0 | (codePoint >> 12));
            out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3f));
            out += static_cast<char> (0x80 | (codePoint & 0x3f));
        }
        else
        {
            out += static_cast<char> (0xf0 | (codePoint >> 18));
            out += static_cast<char> (0x80 | ((codePoint >> 12) & 0x3f));
            out += static_cast<char> (0x80 | ((codePoint >> 6) & 0x3f));
            out += static_cast<char> (0x80 | (codePoint & 0x3f));
        }
    }

    // One pass over the text; every step checks the end before it reads.
    class Reader
    {
    public:
        Reader (const char* text, size_t length) : p (text), end (text + length) {}

        std::unique_ptr<juce::XmlElement> document()
        {
            if (! skipMisc() || ! startsWith ("<"))
                return nullptr;

            bool selfClosing = false;
            // A self-closing root leaves open empty, so the loop below is skipped and only the
            // trailing misc is checked.
            auto root = startTag (selfClosing);
            if (root == nullptr)
                return nullptr;

            // The open elements, innermost last; the tree owns them all through root.
            std::vector<juce::XmlElement*> open;
            if (! selfClosing)
                open.push_back (root.get());

            while (! open.empty())
            {
                if (p >= end)
                    return nullptr;

                // Text after the root is closed never reaches here, so text with no further '<'
                // ends inside an open element and is refused.
                if (*p != '<')
                {
                    // Character data: the state has none worth keeping.
                    const auto* next = static_cast<const char*> (std::memchr (p, '<', static_cast<size_t> (end - p)));
                    if (next == nullptr)
                        return nullptr;
                    p = next;
                }
                else if (startsWith ("</"))
                {
                    p += 2;
                    juce::String name;
                    if (! readName (name))
                        return nullptr;
                    skipSpace();
                    // The closing name must match the innermost open element; "<a><b></a>" fails
                    // here.
                    if (! consume ('>') || name != open.back()->getTagName())
                        return nullptr;
                    open.pop_back();
                }
                else if (startsWith ("<!--"))
                {
                    // The opening length makes the search start after "<!--", so "<!-->" does not
                    // count as a closed comment.
                    if (! skipPast ("-->", 4))
                        return nullptr;
                }
                else if (startsWith ("<![CDATA["))
                {
                    if (! skipPast ("]]>", 9))
                        return nullptr;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast ("?>", 2))
                        return nullptr;
                }
                else if (startsWith ("<!"))
                {
                    // Any other markup that starts with "<!" is refused rather than skipped.
                    return nullptr;
                }
                else
                {
                    // With four elements open, a new child would be the fifth level, so it is
                    // refused. numElements starts at 1 for the root and is raised before the test,
                    // so at most 256 elements are accepted in all.
                    if (static_cast<int> (open.size()) >= OstrafenStateXml::maxElementDepth
                        || ++numElements > OstrafenStateXml::maxElements)
                        return nullptr;
                    auto child = startTag (selfClosing);
                    if (child == nullptr)
                        return nullptr;
                    auto* raw = child.get();
                    // The parent takes ownership; raw stays valid for the stack because the tree,
                    // through root, keeps it alive.
                    open.back()->addChildElement (child.release());
                    if (! selfClosing)
                        open.push_back (raw);
                }
            }

            // After the root, only whitespace, comments and processing instructions may follow, up
            // to the exact end of the text.
            if (! skipMisc() || p != end)
                return nullptr;
            return root;
        }

    private:
        const char* p;
        const char* const end;
        int numElements = 1;  // the root

        size_t remaining() const { return static_cast<size_t> (end - p); }

        bool startsWith (const char* s) const
        {
            const auto n = std::strlen (s);
            return remaining() >= n && std::memcmp (p, s, n) == 0;
        }

        bool consume (char c)
        {
            if (p >= end || *p != c)
                return false;
            ++p;
            return true;
        }

        void skipSpace()
        {
            while (p < end && isSpace (*p))
                ++p;
        }

        // Skips an opening of openingLength bytes and everything up to and including terminator.
        bool skipPast (const char* terminator, size_t openingLength)
        {
            const auto n = std::strlen (terminator);
            // The caller has already matched the opening with startsWith, so q starts no further
            // than end. The loop stops once fewer than n bytes are left, which means an
            // unterminated construct fails.
            for (const char* q = p + openingLength; static_cast<size_t> (end - q) >= n; ++q)
            {
                if (std::memcmp (q, terminator, n) == 0)
                {
                    p = q + n;
                    return true;
                }
            }
            return false;
        }

        // Whitespace, comments and processing instructions (the declaration among them) around
        // the root element.
        bool skipMisc()
        {
            for (;;)
            {
                // Returns false only for an unterminated comment or processing instruction, and
                // true at the first byte that is neither.
                skipSpace();
                if (startsWith ("<!--"))
                {
                    if (! skipPast ("-->", 4))
                        return false;
                }
                else if (startsWith ("<?"))
                {
                    if (! skipPast ("?>", 2))
                        return false;
                }
                else
                {
                    return true;
                }
            }
        }

        bool readName (juce::String& name)
        {
            const auto* start = p;
            if (p >= end || ! isNameStart (*p))
                return false;
            while (p < end && isNameChar (*p))
                ++p;
            name = juce::String (start, static_cast<size_t> (p - start));
            return true;
        }

        // A reference after '&': one of the five named entities or a character number.
        bool readReference (std::string& out)
        {
            // Each entry includes its ';', so the whole reference is matched and consumed at once.
            static constexpr std::pair<const char*, char> named[] = {
                { "lt;", '<' }, { "gt;", '>' }, { "amp;", '&' }, { "quot;", '"' }, { "apos;", '\'' }
            };
            for (const auto& [name, character] : named)
            {
                if (startsWith (name))
                {
                    p += std::strlen (name);
                    out += character;
                    return true;
                }
            }

            if (! consume ('#'))
                return false;
            // Only a lowercase 'x' marks hex; "&#X41;" reaches the digit loop with 'X', which is
            // no hex digit, and fails.
            const bool hex = consume ('x');
            juce::uint32 codePoint = 0;
            int digits = 0;
            for (; p < end && *p != ';'; ++p, ++digits)
            {
                const int digit = juce::CharacterFunctions::getHexDigitValue (static_cast<juce::juce_wchar> (*p));
                // A decimal reference refuses the letters a to f, which the hex lookup would
                // otherwise accept.
                if (digit < 0 || (! hex && digit > 9))
                    return false;
                codePoint = codePoint * (hex ? 16u : 10u) + static_cast<juce::uint32> (digit);
                // The check runs after every digit, so the value stays far below uint32 overflow;
                // for example "&#x110000;" fails on its last digit.
                if (codePoint > maxCodePoint)
                    return false;
            }
            // "&#;", a missing ';', "&#0;" and surrogates such as "&#xd800;" are all refused.
            if (digits == 0 || ! consume (';') || codePoint == 0 || (codePoint >= firstSurrogate && codePoint <= lastSurrogate))
                return false;
            appendUtf8 (out, codePoint);
            return true;
        }

        bool readAttributeValue (juce::String& value)
        {
            if (p >= end || (*p != '"' && *p != '\''))
                return false;
            const char quote = *p++;
            std::string text;
            while (p < end && *p != quote)
            {
                // A raw '<' in a value is refused; it has to be written as "&lt;".
                if (*p == '<')
                    return false;
                if (*p == '&')
                {
                    ++p;
                    if (! readReference (text))
                        return false;
                }
                else
                {
                    // Other bytes are copied as they are; parse has already checked that the whole
                    // text is valid UTF-8.
                    text += *p++;
                }
            }
            if (! consume (quote))
                return false;
            // The value's byte count fits an int because parse caps the whole input at the int
            // maximum.
            value = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
            return true;
        }

        // '<', the name and the attributes up to '>' or '/>'.
        std::unique_ptr<juce::XmlElement> startTag (bool& selfClosing)
        {
            juce::String name;
            if (! consume ('<') || ! readName (name))
                return nullptr;
            auto element = std::make_unique<juce::XmlElement> (name);

            for (int numAttributes = 0;; ++numAttributes)
            {
                // Each attribute must follow whitespace: in "<a b='1'c='2'>" the second attribute
                // starts where beforeSpace was and is refused.
                const auto* beforeSpace = p;
                skipSpace();
                if (startsWith ("/>"))
                {
                    p += 2;
                    selfClosing = true;
                    return element;
                }
                if (consume ('>'))
                {
                    selfClosing = false;
                    return element;
                }

                juce::String attribute, value;
                if (p == beforeSpace || numAttributes >= OstrafenStateXml::maxAttributesPerElement || ! readName (attribute))
                    return nullptr;
                skipSpace();
                if (! consume ('='))
                    return nullptr;
                skipSpace();
                // A repeated attribute name fails instead of overwriting the first one.
                if (! readAttributeValue (value) || element->hasAttribute (attribute))
                    return nullptr;
                element->setAttribute (juce::Identifier (attribute), value);
            }
        }
    };
}

namespace OstrafenStateXml
{
    std::unique_ptr<juce::XmlElement> parse (const char* text, size_t length)
    {
        // The cap keeps the casts to int below, for the UTF-8 check and the attribute values, in
        // range.
        if (text == nullptr || length == 0 || length > static_cast<size_t> (std::numeric_limits<int>::max()))
            return nullptr;
        if (std::memchr (text, 0, length) != nullptr || ! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
            return nullptr;
        return Reader (text, length).document();
    }
}
