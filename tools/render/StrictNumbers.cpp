/*
 * Checks the whole text of a command-line argument against a plain decimal grammar before
 * converting it, so a valid prefix is never read on its own. Decimals must pass isPlainDecimal
 * before strtod converts them, and a result that is out of range or infinite is refused. Whole
 * numbers are built digit by digit under an int bound, and lists split on commas and give up at
 * the first bad piece.
 */
#include "StrictNumbers.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace
{
    bool isDigit (char c)
    {
        // The cast keeps std::isdigit defined for bytes above 127, which are negative as plain
        // char.
        return std::isdigit (static_cast<unsigned char> (c)) != 0;
    }

    // Advances past a run of digits; returns how many there were.
    size_t skipDigits (const std::string& text, size_t& position)
    {
        const size_t start = position;
        while (position < text.size() && isDigit (text[position]))
            ++position;
        return position - start;
    }

    bool isPlainDecimal (const std::string& text)
    {
        size_t position = 0;
        if (position < text.size() && (text[position] == '+' || text[position] == '-'))
            ++position;

        size_t digits = skipDigits (text, position);
        if (position < text.size() && text[position] == '.')
        {
            ++position;
            digits += skipDigits (text, position);
        }
        // Digits on both sides of the point are counted together, so "1." and ".5" pass while "."
        // and a lone sign do not.
        if (digits == 0)
            return false;

        if (position < text.size() && (text[position] == 'e' || text[position] == 'E'))
        {
            ++position;
            if (position < text.size() && (text[position] == '+' || text[position] == '-'))
                ++position;
            // An exponent marker must be followed by digits, so "1e" and "1e+" are refused.
            if (skipDigits (text, position) == 0)
                return false;
        }
        return position == text.size();
    }
}

namespace StrictNumbers
{
    std::optional<double> parseDecimal (const std::string& text)
    {
        if (! isPlainDecimal (text))
            return std::nullopt;
        errno = 0;
        const double value = std::strtod (text.c_str(), nullptr);
        // ERANGE catches results strtod cannot represent, such as "1e999".
        if (errno == ERANGE || ! std::isfinite (value))
            return std::nullopt;
        return value;
    }

    std::optional<int> parseWholeNumber (const std::string& text)
    {
        size_t position = text.size() > 0 && text[0] == '+' ? 1 : 0;
        const size_t first = position;
        if (skipDigits (text, position) == 0 || position != text.size())
            return std::nullopt;

        long long value = 0;
        for (size_t i = first; i < text.size(); ++i)
        {
            value = value * 10 + (text[i] - '0');
            // The check runs after every digit, so value never passes INT_MAX * 10 + 9 and the
            // long long cannot overflow; "2147483648" is refused at its last digit.
            if (value > INT_MAX)
                return std::nullopt;
        }
        return static_cast<int> (value);
    }

    std::optional<std::vector<int>> parseWholeNumberList (const std::string& text)
    {
        std::vector<int> values;
        size_t start = 0;
        while (true)
        {
            const size_t comma = text.find (',', start);
            // An empty piece, from "1,,2" or a trailing comma, reaches parseWholeNumber as "" and
            // fails the whole list.
            const auto entry = parseWholeNumber (text.substr (start, comma == std::string::npos ? std::string::npos : comma - start));
            if (! entry)
                return std::nullopt;
            values.push_back (*entry);
            if (comma == std::string::npos)
                return values;
            start = comma + 1;
        }
    }
}
