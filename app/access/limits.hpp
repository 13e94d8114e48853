#pragma once
// Work under a time limit: each piece runs on a thread of its own that is
// never cancelled; the caller stops waiting when the limit passes. A read on
// a stalled volume can hang in the kernel, so nothing here joins the thread.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace merbit {

// A value shared between a waiting thread and a working thread; only touched
// under its lock.
template <typename T>
class LimitBox {
 public:
  std::optional<T> get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  void set(std::optional<T> value) {
    std::lock_guard guard(lock_);
    value_ = std::move(value);
  }
  // Runs f on the value while the lock is held.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard guard(lock_);
    return f(value_);
  }

 private:
  mutable std::mutex lock_;
  std::optional<T> value_;
};

namespace limit_detail {

// Counts unfinished pieces; the waiter wakes when it reaches zero. Shared
// with the threads, so a late finisher never touches freed memory.
class Group {
 public:
  explicit Group(size_t pieces) : left_(pieces) {}
  void leave() {
    std::lock_guard guard(lock_);
    if (left_ > 0 && --left_ == 0) done_.notify_all();
  }
  void waitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock_);
    done_.wait_until(guard, deadline, [&] { return left_ == 0; });
  }

 private:
  std::mutex lock_;
  std::condition_variable done_;
  size_t left_;
};

inline std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  const auto now = std::chrono::steady_clock::now();
  // A huge or infinite limit waits "forever"; cap it so the time point cannot overflow.
  if (!(seconds < 1e9)) seconds = 1e9;
  if (seconds < 0) seconds = 0;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds));
}

}  // namespace limit_detail

// The values of all pieces that finished within the limit, in order; the
// limit counts from after every thread was started.
template <typename T>
std::vector<std::optional<T>> withOneLimit(double seconds, std::vector<std::function<T()>> pieces) {
  std::vector<std::shared_ptr<LimitBox<T>>> boxes;
  boxes.reserve(pieces.size());
  auto group = std::make_shared<limit_detail::Group>(pieces.size());
  for (auto& piece : pieces) {
    auto box = std::make_shared<LimitBox<T>>();
    boxes.push_back(box);
    try {
      std::thread([piece = std::move(piece), box, group] {
        box->set(piece());
        group->leave();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had (too many reads already hang): the piece gives nothing.
      group->leave();
    }
  }
  group->waitUntil(limit_detail::deadlineAfter(seconds));
  std::vector<std::optional<T>> values;
  values.reserve(boxes.size());
  for (const auto& box : boxes) values.push_back(box->get());
  return values;
}

// The value of one piece when it finished within the limit.
template <typename T>
std::optional<T> withLimit(double seconds, std::function<T()> work) {
  std::vector<std::function<T()>> pieces;
  pieces.push_back(std::move(work));
  return std::move(withOneLimit<T>(seconds, std::move(pieces)).front());
}

}  // namespace merbit
