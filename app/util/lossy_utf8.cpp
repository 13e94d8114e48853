/*
 * Turns any byte string into valid UTF-8. lossyUtf8 asks validSequence how long the well-formed
 * sequence at the front is and copies that many bytes. When the answer is 0, it writes U+FFFD
 * instead and skips a single byte.
 */
#include "app/util/lossy_utf8.hpp"

#include <cstdint>

namespace merbit {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the valid sequence at the start of the text, or 0.
size_t validSequence(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  // The bounds check makes a sequence cut off at the end of the text count as invalid, instead of
  // reading past the end.
  const auto cont = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  // Lead bytes 0xC0 and 0xC1 only start overlong forms, and 0xF5 and above start nothing, so they
  // fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;  // overlong
    if (b0 == 0xED && byte(1) > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && byte(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

}  // namespace

std::string lossyUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const size_t n = validSequence(bytes);
    if (n == 0) {
      out += kReplacement;
      // Only one byte is skipped, so the bytes after a bad lead are tried again. For example, E2
      // 41 gives U+FFFD followed by "A".
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace merbit
