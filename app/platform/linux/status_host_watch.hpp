#pragma once
// Whether the desktop shows status items: a StatusNotifierWatcher on the
// session bus that reports a registered host. Without one (GNOME without an
// AppIndicator extension, many Wayland sessions) an item exists but nobody
// draws it. The watcher's name and its host signals are followed, so a panel
// that starts later is noticed. Host signals count only from the watcher
// itself: any program on the bus can send them.
#include <gio/gio.h>

#include <functional>
#include <memory>

namespace merbit {

class StatusHostWatch {
 public:
  // changed runs on the main loop each time the answer of hostThere() flips.
  explicit StatusHostWatch(std::function<void(bool)> changed = nullptr);
  ~StatusHostWatch();
  StatusHostWatch(const StatusHostWatch&) = delete;
  StatusHostWatch& operator=(const StatusHostWatch&) = delete;

  bool hostThere() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace merbit
