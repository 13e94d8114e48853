#include "app/platform/linux/desktop_application.hpp"

namespace merbit {

DesktopApplication::DesktopApplication() : loop_(g_main_loop_new(nullptr, FALSE)) {}

DesktopApplication::~DesktopApplication() {
  g_main_loop_unref(loop_);
}

void DesktopApplication::terminate() {
  if (ended_) return;
  if (hooks_.shouldTerminate && !hooks_.shouldTerminate()) return;
  terminateNow();
}

void DesktopApplication::terminateNow() {
  if (ended_) return;
  ended_ = true;
  if (hooks_.willTerminate) hooks_.willTerminate();
  g_main_loop_quit(loop_);
}

void DesktopApplication::activate() {
  if (hooks_.activate) hooks_.activate();
}

void DesktopApplication::run() {
  // A quit asked for before the loop started (a second copy handing over
  // at launch) ends the run at once.
  if (ended_) return;
  g_main_loop_run(loop_);
}

}  // namespace merbit
