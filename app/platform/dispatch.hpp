#pragma once
// Where work runs: the main thread owns the window and every AppUI member;
// blocking work (servers, HTTP, child processes, waits) runs in background.
#include <functional>

namespace merbit {

using Task = std::function<void()>;

class Dispatch {
 public:
  virtual ~Dispatch() = default;
  virtual bool onMain() const = 0;
  // Queues a task on the main thread.
  virtual void main(Task task) = 0;
  // Queues a task on the main thread after the given seconds.
  virtual void mainAfter(double seconds, Task task) = 0;
  // Runs a task on a background thread.
  virtual void background(Task task) = 0;

  // At once when already on the main thread, else queued there.
  void onMainThread(Task task) {
    if (onMain()) {
      task();
    } else {
      main(std::move(task));
    }
  }
};

}  // namespace merbit
