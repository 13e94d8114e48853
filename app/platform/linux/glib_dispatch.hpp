#pragma once
// The app's queues on Linux: the main queue is the GLib main context the GTK
// loop runs, background work goes to a fixed pool of threads.
#include <glib.h>

#include <memory>
#include <thread>

#include "app/platform/dispatch.hpp"

namespace merbit {

class GlibDispatch final : public Dispatch {
 public:
  // The calling thread becomes the main thread.
  explicit GlibDispatch(unsigned poolSize = 16);
  ~GlibDispatch() override;
  GlibDispatch(const GlibDispatch&) = delete;
  GlibDispatch& operator=(const GlibDispatch&) = delete;

  bool onMain() const override;
  void main(Task task) override;
  void mainAfter(double seconds, Task task) override;
  void background(Task task) override;

 private:
  struct Pool;
  std::thread::id mainThread_;
  GMainContext* context_;
  std::shared_ptr<Pool> pool_;
};

}  // namespace merbit
