#include "text_rules.hpp"

#include <regex>
#include <string>

namespace merbit::key {
namespace {

// Decodes the scalar that starts at `pos` and advances `pos` past it. Bytes that do not form a
// well-formed sequence are taken one at a time as U+FFFD, which no rule of this tool looks for.
char32_t nextScalar(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int extra = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3;
    value = lead & 0x07;
  } else {
    ++pos;
    return U'\uFFFD';
  }
  if (text.size() - pos <= static_cast<std::size_t>(extra)) {
    ++pos;
    return U'\uFFFD';
  }
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return U'\uFFFD';
    }
    value = (value << 6) | (next & 0x3F);
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return value;
}

template <typename Pred>
bool anyScalar(std::string_view text, Pred pred) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (pred(nextScalar(text, pos))) return true;
  }
  return false;
}

}  // namespace

bool matches(std::string_view text, std::string_view pattern) {
  const std::regex re{std::string(pattern), std::regex::ECMAScript};
  return std::regex_search(text.begin(), text.end(), re);
}

bool hasControl(std::string_view text) {
  return anyScalar(text, [](char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
  });
}

bool hasLineBreakOrNul(std::string_view text) {
  return anyScalar(text, [](char32_t c) {
    return c == 0 || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
  });
}

bool hasNul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace merbit::key
