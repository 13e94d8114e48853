#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "common/curl_library.hpp"

namespace merbit::key {

// Transfers paused until the memory budget has room for their answers, in the order their
// requests started, and the choice of what to do next about them.
class RoomQueue {
 public:
  enum class Action { none, wait, resume, giveUp };
  struct Step {
    Action action = Action::none;
    CURL* handle = nullptr;
  };

  // `wanted` is the room the transfer must find free to go on.
  void add(std::uint64_t order, CURL* handle, std::size_t wanted);
  void remove(std::uint64_t order);
  bool empty() const { return waiting_.empty(); }

  // The oldest goes on once its room is free; the others wait behind it, so that a stream of
  // younger answers cannot keep it waiting. While what running transfers will give back as they
  // end could still make that room, it waits. Otherwise waiting would never end: the newest
  // gives up its answer and its room goes to the others. Takes resumed and given-up transfers
  // off the queue.
  Step next(std::size_t available, std::size_t comingBack);

 private:
  struct Waiting {
    CURL* handle;
    std::size_t wanted;
  };
  std::map<std::uint64_t, Waiting> waiting_;
};

}  // namespace merbit::key
