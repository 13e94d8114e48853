#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace merbit::key {

// Splits standard input into lines. A line ends at a line feed (a carriage return before it is
// part of the terminator); the last line needs none. Lines longer than the limit are skipped as
// they arrive, so the buffer never holds more than one line of at most the limit.
class InputLines {
 public:
  explicit InputLines(std::size_t limit) : limit_(limit) {}

  void feed(std::string_view bytes);
  // Input has ended: a last line without a line feed still counts.
  void finish();

  bool empty() const { return lines_.empty(); }
  std::string take();

 private:
  void endLine();

  std::size_t limit_;
  std::string current_;
  bool skipping_ = false;
  std::deque<std::string> lines_;
};

}  // namespace merbit::key
