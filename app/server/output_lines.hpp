#pragma once
// The server's standard output, cut into lines and sorted by the markers of
// the office contract.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace merbit {

// Collects output as it arrives and gives whole lines, line feed included.
class LineSplitter {
 public:
  std::vector<std::string> feed(std::string_view bytes);
  // The bytes of a last line that never got its line feed, or none.
  std::optional<std::string> finish();

 private:
  std::string buffer_;
};

struct OutputLine {
  enum class Kind { upgrading, upgradeFailed, page, other };
  Kind kind = Kind::other;
  std::string rest;  // the reason or the link text, decoded and trimmed
};

// Upgrade line: equal after trimming. Upgrade-failed and page lines: the raw
// line begins with their mark. Byte-exact and case-sensitive.
OutputLine classifyLine(std::string_view line);

}  // namespace merbit
