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
  if (!reserve(bytes_.size() + bytes.size())) return false;
  bytes_.append(bytes);
  return true;
}

bool BudgetedBytes::reserve(std::size_t size) {
  if (size <= kInlineRoom || size <= bytes_.capacity()) return true;
  const std::size_t doubled =
      std::min(std::max({bytes_.capacity() * 2, size, 2 * kInlineRoom}), std::max(ceiling_, size));
  return grow(doubled) || grow(leastRoom(size));
}

std::size_t BudgetedBytes::roomWanted(std::size_t size) const {
  if (size <= kInlineRoom || size <= bytes_.capacity()) return 0;
  return leastRoom(size) - charged_;
}

std::size_t BudgetedBytes::leastRoom(std::size_t size) const {
  // An eighth more at least bounds the copying to nine times the bytes the buffer ends with.
  const std::size_t eighthMore = bytes_.capacity() + bytes_.capacity() / 8;
  return std::min(std::max({eighthMore, size, 2 * kInlineRoom}), std::max(ceiling_, size));
}

bool BudgetedBytes::grow(std::size_t room) {
  if (!budget_->take(room - charged_)) return false;
  // A fresh string reserves exactly the room asked for (growing in place may double it).
  std::string grown;
  grown.reserve(room);
  grown.append(bytes_);
  bytes_.swap(grown);
  charged_ = room;
  return true;
}

}  // namespace merbit::key
