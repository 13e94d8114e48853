#pragma once
// Text helpers with the exact parsing rules the command line and the rules use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merbit {

// A decimal floating-point number spelled with nothing around it ("1.5",
// "-3", "1e300", "inf", "nan"); none for anything else.
std::optional<double> parseNumber(std::string_view text);

// An optional sign then decimal digits only, within the signed 32-bit range.
std::optional<int32_t> parseInt32(std::string_view text);

bool isValidUtf8(std::string_view text);

// Trims blanks, tabs and line ends at both ends.
std::string_view trimmed(std::string_view text);

std::vector<std::string> split(std::string_view text, char separator, bool dropEmpty);

std::string lowercased(std::string_view text);

// Characters as a reader counts them (extended grapheme clusters, close
// enough: a base with its combining marks, variation selectors, emoji
// modifiers and joined sequences, regional-indicator pairs).
size_t characterCount(std::string_view text);
std::string firstGraphemes(std::string_view text, size_t n);

// The first n characters (code points) of UTF-8 text.
std::string firstCharacters(std::string_view text, size_t n);

}  // namespace merbit
