#pragma once
// Notifications through org.freedesktop.Notifications on the session bus.
// A tag maps to the id the service gave, so a new notification with the same
// tag replaces the shown one; the "default" action (a click) reports the tag,
// with the activation token the service sent for that click (empty when it
// sent none), which lets the window come forward on the user's behalf.
// The service's name is watched, so one that starts after the app is found;
// only signals from the name's current owner count, since any program on the
// bus can send them.
#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/platform/notifications.hpp"

namespace merbit {

class DesktopNotifications final : public Notifications {
 public:
  using Clicked = std::function<void(const std::string& tag, const std::string& activationToken)>;

  // None when there is no session bus.
  static std::unique_ptr<DesktopNotifications> connect(Clicked clicked);
  DesktopNotifications(GDBusConnection* bus, Clicked clicked);
  ~DesktopNotifications() override;
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  bool available() const override;
  void post(const std::string& tag, const std::string& title,
            const std::optional<std::string>& body,
            std::function<void(std::optional<std::string>)> done) override;
  // The service has no permission of its own: being on the bus is consent.
  void authorization(std::function<void(NotifyAuthorization)> done) override;
  void requestAuthorization(std::function<void(std::optional<std::string>)> done) override;

  // What the bus callbacks share with this object (they hold it weakly).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace merbit
