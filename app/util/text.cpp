/*
 * Small text routines: strict number parsing, UTF-8 checking, trimming, splitting, lowercasing,
 * and cutting or counting text by code points or by approximate grapheme clusters. The cluster
 * functions share decodeAt and clusterEnd. decodeAt reads one code point without validating it.
 * clusterEnd keeps a cluster going while the next code point is a combining or modifier mark,
 * follows a zero-width joiner, or completes a regional-indicator pair.
 */
#include "app/util/text.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace merbit {

std::optional<double> parseNumber(std::string_view text) {
  // A leading blank is refused because strtod would skip it; trailing text is caught by the end
  // check below.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  // Hexadecimal forms are not decimal numbers.
  for (const char c : text) {
    if (c == 'x' || c == 'X') return std::nullopt;
  }
  // strtod needs a NUL-terminated string, and a string_view need not end in one.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // Any character strtod did not consume, as in 1.5abc or 1.5 followed by a blank, means no
  // number.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

std::optional<int32_t> parseInt32(std::string_view text) {
  // One sign at most: from_chars takes a "-" of its own, so "+-5" must stop here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int32_t value = 0;
  const auto* first = text.data();
  const auto* last = text.data() + text.size();
  // Refuses a lone minus and a minus not followed by a digit, such as -+5, before from_chars sees
  // the text.
  if (*first == '-' && (text.size() == 1 || !std::isdigit(static_cast<unsigned char>(first[1])))) {
    return std::nullopt;
  }
  const auto [ptr, ec] = std::from_chars(first, last, value);
  // Overflow gives a nonzero ec, so 2147483648 gives none. A ptr short of last means trailing
  // text, such as 5 followed by a blank.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return value;
}

bool isValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // All continuation bytes must lie inside the text: with size 2, i 0 and extra 2 the test 2 >=
    // 2 fails the check.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Each sequence length has a smallest code point it may carry, so an overlong two-byte form
    // that decodes below 0x80 fails. Values past U+10FFFF and UTF-16 surrogates fail too.
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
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
    // substr with npos takes the rest of the text, so the piece after the last separator is kept.
    const auto piece = text.substr(start, pos == std::string_view::npos ? pos : pos - start);
    // With dropEmpty false, a,,b gives three parts with an empty one in the middle, and an empty
    // text gives one empty part.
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

namespace {

// The code point at i and the index after it; invalid bytes count as one.
std::pair<char32_t, size_t> decodeAt(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Every byte that is neither ASCII nor a two-byte or three-byte lead, including a stray
  // continuation byte, is read as a four-byte lead.
  const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
  // A sequence cut off by the end of the text counts as one code point: its lead byte.
  if (extra > 0 && i + extra >= s.size()) return {c, i + 1};
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k <= extra; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {cp, i + extra + 1};
}

bool extendsCluster(char32_t cp) {
  return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
         (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xFE20 && cp <= 0xFE2F) ||
         (cp >= 0x1F3FB && cp <= 0x1F3FF) || (cp >= 0xE0020 && cp <= 0xE007F) ||
         (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x200D;
}

bool regionalIndicator(char32_t cp) {
  return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}

// The byte index where the cluster starting at i ends.
size_t clusterEnd(std::string_view s, size_t i) {
  auto [first, next] = decodeAt(s, i);
  char32_t previous = first;
  bool pairedIndicator = false;
  while (next < s.size()) {
    const auto [cp, after] = decodeAt(s, next);
    // After a zero-width joiner the next code point joins the cluster, whatever it is.
    const bool joined = previous == 0x200D;
    // Only one indicator pairs with a leading indicator, so three indicators in a row give a
    // cluster of two, then a cluster of one.
    const bool indicatorPair =
        regionalIndicator(first) && regionalIndicator(cp) && !pairedIndicator;
    if (!extendsCluster(cp) && !joined && !indicatorPair) break;
    pairedIndicator = pairedIndicator || indicatorPair;
    previous = cp;
    next = after;
  }
  return next;
}

}  // namespace

size_t characterCount(std::string_view text) {
  size_t count = 0;
  // clusterEnd always moves at least one byte forward, so the loop ends.
  for (size_t i = 0; i < text.size(); i = clusterEnd(text, i)) ++count;
  return count;
}

std::string firstGraphemes(std::string_view text, size_t n) {
  size_t end = 0;
  // Stops after n clusters or at the end of the text; an n of 0 gives an empty string.
  for (size_t count = 0; end < text.size() && count < n; ++count) end = clusterEnd(text, end);
  return std::string(text.substr(0, end));
}

std::string firstCharacters(std::string_view text, size_t n) {
  size_t end = 0;
  for (size_t count = 0; end < text.size() && count < n; ++count) {
    // Steps over the lead byte, then over any continuation bytes, so the cut falls on a code point
    // boundary of valid UTF-8.
    do {
      ++end;
    } while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80);
  }
  return std::string(text.substr(0, end));
}

}  // namespace merbit
