#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace merbit::key {

// The bytes the relay may hold at once for request lines and answer buffers together.
inline constexpr std::size_t kRelayBudget = std::size_t{64} << 20;

// One count of buffered bytes shared by everything the relay holds; a share is taken before
// the memory is allocated, so the sum never passes the capacity.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t capacity) : capacity_(capacity) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // False, taking nothing, when the bytes would pass the capacity.
  bool take(std::size_t bytes);
  void give(std::size_t bytes) { used_ -= bytes; }

  std::size_t used() const { return used_; }
  std::size_t available() const { return capacity_ - used_; }

 private:
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// A byte buffer whose heap room is charged to a budget before it is allocated and given back
// when it is freed. Grows by doubling up to its ceiling and, when the budget cannot give that
// much, by an eighth (or exactly what is asked for, if more): never by less, since every growth
// copies what the buffer holds. Moving it moves its share.
class BudgetedBytes {
 public:
  BudgetedBytes(MemoryBudget& budget, std::size_t ceiling) : budget_(&budget), ceiling_(ceiling) {}
  BudgetedBytes(BudgetedBytes&& other) noexcept;
  BudgetedBytes& operator=(BudgetedBytes&& other) noexcept;
  BudgetedBytes(const BudgetedBytes&) = delete;
  BudgetedBytes& operator=(const BudgetedBytes&) = delete;
  ~BudgetedBytes() { release(); }

  // False, changing nothing, when the budget cannot hold the larger buffer.
  bool append(std::string_view bytes);
  // Room for `size` bytes in all, so that appends up to it need nothing more from the budget.
  // False, changing nothing, when the budget cannot give it.
  bool reserve(std::size_t size);
  // What reserve(size) would take from the budget at least; 0 when the room is there.
  std::size_t roomWanted(std::size_t size) const;
  // Shortening keeps the room; clear() frees it.
  void truncate(std::size_t size) { bytes_.resize(size); }
  void clear() { release(); }

  std::string_view view() const { return bytes_; }
  const char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::size_t charged() const { return charged_; }

 private:
  void release();
  std::size_t leastRoom(std::size_t size) const;
  bool grow(std::size_t room);

  MemoryBudget* budget_;
  std::size_t ceiling_;
  std::string bytes_;
  std::size_t charged_ = 0;
};

}  // namespace merbit::key
