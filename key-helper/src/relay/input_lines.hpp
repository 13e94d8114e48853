#pragma once

#include <deque>
#include <string_view>

#include "memory_budget.hpp"

namespace merbit::key {

// Splits standard input into lines. A line ends at a line feed (a carriage return before it is
// part of the terminator); the last line needs none. Lines longer than the limit are skipped as
// they arrive, so the buffer never holds more than one line of at most the limit. Every byte
// held is charged to the budget; the caller reads only while the budget has room for twice what
// it feeds, so a line is never refused for the budget's sake.
class InputLines {
 public:
  InputLines(std::size_t limit, MemoryBudget& budget)
      : limit_(limit), budget_(budget), current_(budget, limit + 1) {}

  void feed(std::string_view bytes);
  // Input has ended: a last line without a line feed still counts.
  void finish();

  bool empty() const { return lines_.empty(); }
  BudgetedBytes take();

 private:
  void endLine();

  std::size_t limit_;
  MemoryBudget& budget_;
  BudgetedBytes current_;
  bool skipping_ = false;
  std::deque<BudgetedBytes> lines_;
};

}  // namespace merbit::key
