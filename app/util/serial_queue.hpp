#pragma once
// A serial work queue: jobs run one at a time, in the order they were
// queued, on a background thread that exists only while there is work.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace merbit {

class SerialQueue {
 public:
  explicit SerialQueue(std::string label);
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;
  void async(std::function<void()> job);

 private:
  struct State {
    std::string label;
    std::mutex lock;
    std::deque<std::function<void()>> jobs;
    bool running = false;
  };
  static void drain(const std::shared_ptr<State>& state);
  // Shared with the worker, which may outlive the queue at process exit.
  std::shared_ptr<State> state_;
};

}  // namespace merbit
