#pragma once
// The application as a whole: the GLib main loop and quitting it.
#include <glib.h>

#include <functional>

#include "app/platform/application.hpp"

namespace merbit {

struct ApplicationHooks {
  std::function<bool()> shouldTerminate;  // asked before every quit
  std::function<void()> willTerminate;    // once, right before the loop ends
  std::function<void()> activate;         // brings the window forward
};

class DesktopApplication final : public Application {
 public:
  DesktopApplication();
  ~DesktopApplication() override;
  DesktopApplication(const DesktopApplication&) = delete;
  DesktopApplication& operator=(const DesktopApplication&) = delete;

  void setHooks(ApplicationHooks hooks) { hooks_ = std::move(hooks); }

  void terminate() override;
  void activate() override;
  // The running copy brings its own window forward when it hears the
  // second-open request; a window of another process is not ours to raise.
  void activateProcess(pid_t) override {}

  // Quits without asking (a signal, or the session ending).
  void terminateNow();
  // Runs the loop until the app quits.
  void run();
  bool ended() const { return ended_; }

 private:
  GMainLoop* loop_;
  ApplicationHooks hooks_;
  bool ended_ = false;
};

}  // namespace merbit
