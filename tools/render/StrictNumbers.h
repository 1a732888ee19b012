#pragma once

#include <optional>
#include <string>
#include <vector>

// Strict parsing of command-line numbers: the whole argument must be the number, written in
// plain decimal notation, or it is refused. Reading a prefix (as "1-2" -> 1) or accepting "."
// or "e" as zero would silently render with a value the user never asked for.
namespace StrictNumbers
{
    // Optional sign, digits with at most one decimal point (at least one digit), optional
    // exponent "e" / "E" with optional sign and at least one digit. Finite values only.
    std::optional<double> parseDecimal (const std::string& text);

    // Optional "+", then digits only; refused if it does not fit an int.
    std::optional<int> parseWholeNumber (const std::string& text);

    // Whole numbers separated by single commas, e.g. "512,300,1"; no empty entries.
    std::optional<std::vector<int>> parseWholeNumberList (const std::string& text);
}
