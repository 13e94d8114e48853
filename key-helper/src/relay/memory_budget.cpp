#include "memory_budget.hpp"

#include <algorithm>
#include <utility>

namespace merbit::key {
namespace {

// A std::string holds up to this many bytes inside itself; past it, it allocates at least
// twice that room.
constexpr std::size_t kInlineRoom = 15;

}  // namespace

bool MemoryBudget::take(std::size_t bytes) {
  if (bytes > capacity_ - used_) return false;
  used_ += bytes;
  return true;
}

BudgetedBytes::BudgetedBytes(BudgetedBytes&& other) noexcept
    : budget_(other.budget_),
      ceiling_(other.ceiling_),
      bytes_(std::exchange(other.bytes_, std::string())),
      charged_(std::exchange(other.charged_, 0)) {}

BudgetedBytes& BudgetedBytes::operator=(BudgetedBytes&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    ceiling_ = other.ceiling_;
    bytes_ = std::exchange(other.bytes_, std::string());
    charged_ = std::exchange(other.charged_, 0);
  }
  return *this;
}

void BudgetedBytes::release() {
  budget_->give(charged_);
  charged_ = 0;
  bytes_ = std::string();
}

bool BudgetedBytes::append(std::string_view bytes) {
  const std::size_t need = bytes_.size() + bytes.size();
  if (need <= kInlineRoom || need <= bytes_.capacity()) {
    bytes_.append(bytes);
    return true;
  }
  // Doubling keeps appends cheap; near the ceiling or the end of the budget, grow exactly.
  const std::size_t doubled =
      std::min(std::max(bytes_.capacity() * 2, need), std::max(ceiling_, need));
  std::size_t room = std::max(doubled, 2 * kInlineRoom);
  if (!budget_->take(room - charged_)) {
    room = std::max(need, 2 * kInlineRoom);
    if (!budget_->take(room - charged_)) return false;
  }
  // A fresh string reserves exactly the room asked for (growing in place may double it).
  std::string grown;
  grown.reserve(room);
  grown.append(bytes_);
  grown.append(bytes);
  bytes_.swap(grown);
  charged_ = room;
  return true;
}

}  // namespace merbit::key
