/*
 * Reads the office home's setup state and prepares log text for display. setupFinished treats
 * setup as done only when setup.json parses to an object whose finishedAt is a string. logTail
 * returns the last lines of a UTF-8 log, with every value after "#page=" replaced.
 */
#include "app/recovery/setup_state.hpp"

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
  const auto bytes = readFile(home + "/setup.json", 999'999);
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
    // A mark followed at once by whitespace or the line's end has nothing to hide and is left as
    // it is.
    if (valueEnd == valueStart) {
      from = valueStart;
      continue;
    }
    line.replace(valueStart, valueEnd - valueStart, kRedacted);
    // Searching resumes after the inserted text: "a #page=abc def" becomes "a #page=<redacted>
    // def", and "<redacted>" is never scanned again.
    from = valueStart + kRedacted.size();
  }
  return line;
}

std::string logTail(const std::string& logPath, size_t count) {
  const auto text = readFile(logPath);
  // An unreadable log and one with invalid UTF-8 both show as "(no log)".
  if (!text || !isValidUtf8(*text)) return "(no log)";
  auto lines = split(*text, '\n', true);
  const size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += redactPagePasses(std::move(lines[i]));
  }
  return out;
}

}  // namespace merbit
