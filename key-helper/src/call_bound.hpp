#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/glib_ptr.hpp"

namespace merbit::key {

// Bounds one keyring call: its cancellable is cancelled when the limit passes before the bound
// ends, so a service that never answers cannot hold the tool.
class CallBound {
 public:
  explicit CallBound(std::chrono::milliseconds limit);
  ~CallBound();
  CallBound(const CallBound&) = delete;
  CallBound& operator=(const CallBound&) = delete;

  GCancellable* cancellable() const { return cancellable_.get(); }

 private:
  GObjectPtr<GCancellable> cancellable_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread watchdog_;
};

inline constexpr std::chrono::milliseconds kCallLimit{5000};

}  // namespace merbit::key
