/*
 * Cuts the server's output into lines and sorts each line by its marker, keeping text decoded with
 * invalid UTF-8 replaced and trimmed of ASCII whitespace.
 */
#include "app/server/output_lines.hpp"

#include <utility>

#include "app/util/lossy_utf8.hpp"
#include "app/util/process_values.hpp"

namespace merbit {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string decodedTrimmed(std::string_view bytes) {
  std::string text = lossyUtf8(bytes);
  size_t start = 0, end = text.size();
  while (start < end && isSpace(text[start])) ++start;
  while (end > start && isSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

}  // namespace

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
  buffer_.append(bytes);
  std::vector<std::string> lines;
  size_t start = 0;
  // Each line keeps its line feed; for example, feeding "a\nb" yields "a\n" and keeps "b" for the
  // next call.
  for (size_t feed; (feed = buffer_.find('\n', start)) != std::string::npos; start = feed + 1) {
    lines.push_back(buffer_.substr(start, feed + 1 - start));
  }
  buffer_.erase(0, start);
  return lines;
}

std::optional<std::string> LineSplitter::finish() {
  if (buffer_.empty()) return std::nullopt;
  // Empties the buffer, so a second call gives none.
  return std::exchange(buffer_, {});
}

OutputLine classifyLine(std::string_view line) {
  // Trimming the whole line lets a CRLF ending still match, but the two marks are checked on raw
  // bytes, so leading whitespace defeats them.
  if (decodedTrimmed(line) == kUpgradingLine) return {OutputLine::Kind::upgrading, {}};
  if (line.starts_with(kUpgradeFailedMark)) {
    return {OutputLine::Kind::upgradeFailed,
            decodedTrimmed(line.substr(kUpgradeFailedMark.size()))};
  }
  if (line.starts_with(kPageLineMark)) {
    return {OutputLine::Kind::page, decodedTrimmed(line.substr(kPageLineMark.size()))};
  }
  return {OutputLine::Kind::other, {}};
}

}  // namespace merbit
