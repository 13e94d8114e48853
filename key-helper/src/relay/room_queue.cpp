/*
 * Keeps paused transfers in an ordered map keyed by start order, so begin() is the oldest and the
 * last entry is the newest, and next looks only at the oldest.
 */
#include "room_queue.hpp"

#include <iterator>

namespace merbit::key {

void RoomQueue::add(std::uint64_t order, CURL* handle, std::size_t wanted) {
  waiting_.insert_or_assign(order, Waiting{handle, wanted});
}

void RoomQueue::remove(std::uint64_t order) {
  waiting_.erase(order);
}

RoomQueue::Step RoomQueue::next(std::size_t available, std::size_t comingBack) {
  if (waiting_.empty()) return {};
  const auto oldest = waiting_.begin();
  if (oldest->second.wanted <= available) {
    const Step step{Action::resume, oldest->second.handle};
    waiting_.erase(oldest);
    return step;
  }
  // Example: wanted 10, available 4 and comingBack 6 waits; with comingBack 5 the newest is
  // dropped. The subtraction cannot wrap here because wanted already exceeds available.
  if (oldest->second.wanted - available <= comingBack) return {Action::wait, nullptr};
  const auto newest = std::prev(waiting_.end());
  const Step step{Action::giveUp, newest->second.handle};
  waiting_.erase(newest);
  return step;
}

}  // namespace merbit::key
