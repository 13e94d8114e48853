/*
 * The constructor starts a watchdog thread that cancels the cancellable once the limit passes. The
 * destructor marks the call finished and joins the thread, so the thread never outlives the
 * cancellable.
 */
#include "call_bound.hpp"

namespace merbit::key {

CallBound::CallBound(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
  watchdog_ = std::thread([this, limit] {
    std::unique_lock lock(mutex_);
    if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
      g_cancellable_cancel(cancellable_.get());
    }
  });
}

CallBound::~CallBound() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  done_.notify_one();
  watchdog_.join();
}

}  // namespace merbit::key
