#include "app/util/text.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace merbit {

std::optional<double> parseNumber(std::string_view text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // Hexadecimal forms are not decimal numbers.
  for (const char c : text) {
    if (c == 'x' || c == 'X') return std::nullopt;
  }
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> parseInt32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  if (*first == '-' && (text.size() == 1 || !std::isdigit(static_cast<unsigned char>(first[1])))) {
    return std::nullopt;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

std::string_view trimmed(std::string_view text) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string> split(std::string_view text, char separator, bool dropEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const auto pos = text.find(separator, start);
    const auto piece = text.substr(start, pos == std::string_view::npos ? pos : pos - start);
    if (!piece.empty() || !dropEmpty) parts.emplace_back(piece);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

std::string lowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace merbit
