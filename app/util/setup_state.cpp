#include "app/util/setup_state.hpp"

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool setupFinished(const std::string& home) {
  const auto bytes = readFile(home + "/setup.json", readCap::setupFile);
  if (!bytes) return false;
  const auto json = parseJson(*bytes);
  if (!json || !json->is_object()) return false;
  const auto it = json->find("finishedAt");
  return it != json->end() && it->is_string();
}

std::string redactPagePasses(std::string line) {
  static constexpr std::string_view kMark = "#page=";
  static constexpr std::string_view kRedacted = "<redacted>";
  size_t from = 0;
  while ((from = line.find(kMark, from)) != std::string::npos) {
    const size_t valueStart = from + kMark.size();
    size_t valueEnd = valueStart;
    while (valueEnd < line.size() && !isSpace(line[valueEnd])) ++valueEnd;
    if (valueEnd == valueStart) {
      from = valueStart;
      continue;
    }
    line.replace(valueStart, valueEnd - valueStart, kRedacted);
    from = valueStart + kRedacted.size();
  }
  return line;
}

std::string logTail(const std::string& logPath, size_t count) {
  // A log may be hundreds of megabytes or one endless line; only its end is read.
  auto tail = readFileTail(logPath, readCap::logTailWindow);
  if (!tail) return "(no log)";
  std::string_view text = tail->bytes;
  if (tail->cut) {
    // The window begins inside some line. That line is dropped whole: its
    // start may hold "#page=" with the pass cut off after it, and a line
    // longer than the window is no tail to show.
    const auto firstEnd = text.find('\n');
    text = firstEnd == std::string_view::npos ? std::string_view() : text.substr(firstEnd + 1);
  }
  if (!isValidUtf8(text)) return "(no log)";
  auto lines = split(text, '\n', true);
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += redactPagePasses(std::move(lines[i]));
  }
  return out;
}

}  // namespace merbit
