#include "input_lines.hpp"

namespace merbit::key {

void InputLines::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, end);
    // One byte more than the limit is kept for a carriage return that may end the line.
    if (!skipping_ && current_.size() + piece.size() > limit_ + 1) {
      skipping_ = true;
      current_.clear();
    }
    // A refusal cannot happen while the caller keeps its reading rule; were it to, the line
    // is dropped like an over-long one rather than cut.
    if (!skipping_ && !current_.append(piece)) {
      skipping_ = true;
      current_.clear();
    }
    if (end == std::string_view::npos) return;
    endLine();
    bytes.remove_prefix(end + 1);
  }
}

void InputLines::finish() {
  if (skipping_ || !current_.empty()) endLine();
}

void InputLines::endLine() {
  if (!current_.empty() && current_.view().back() == '\r') current_.truncate(current_.size() - 1);
  if (!skipping_ && current_.size() <= limit_) {
    lines_.push_back(std::move(current_));
  }
  current_ = BudgetedBytes(budget_, limit_ + 1);
  skipping_ = false;
}

BudgetedBytes InputLines::take() {
  BudgetedBytes line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

}  // namespace merbit::key
