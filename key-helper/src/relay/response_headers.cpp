/*
 * Reads a response head one line at a time. headerValue picks out one named header's value with
 * the blanks trimmed, endsHead spots the blank line that closes the head, and acceptedSessionId
 * decides whether a session id sent back may be kept.
 */
#include "response_headers.hpp"

#include <strings.h>

#include <algorithm>

namespace merbit::key {
namespace {

constexpr std::size_t kMaxSessionId = 255;

std::string_view trimmed(std::string_view text) {
  const auto blankOrEnd = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blankOrEnd(text.front())) text.remove_prefix(1);
  while (!text.empty() && blankOrEnd(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
  // The colon must follow the name directly, so for the name "Id" the line "Id: 7" gives "7" while
  // "Ids: 7" fails. The size test comes first so that the index and the compare stay inside the
  // line.
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  if (strncasecmp(line.data(), name.data(), name.size()) != 0) return std::nullopt;
  return trimmed(line.substr(name.size() + 1));
}

bool endsHead(std::string_view line) {
  return trimmed(line).empty();
}

std::optional<std::string> acceptedSessionId(std::string_view value) {
  if (value.empty() || value.size() > kMaxSessionId) return std::nullopt;
  const bool visible = std::all_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E;
  });
  if (!visible) return std::nullopt;
  return std::string(value);
}

}  // namespace merbit::key
