#pragma once
// Notifications the page posts through the desktop's notification service,
// the permission to post them, and the clicks on them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

class OfficeSupervisor;

class PageNotifications : public std::enable_shared_from_this<PageNotifications> {
 public:
  PageNotifications(const ProcessValues& values, Platform platform,
                    std::shared_ptr<const OfficeSupervisor> office);

  void post(const std::string& title, const std::optional<std::string>& body,
            const std::string& tag, std::function<void(bool)> done);
  // done("granted" | "denied" | "unknown"), or nothing without a service.
  void permission(bool ask, std::function<void(std::optional<std::string>)> done);
  // The office's own switch for notifications, kept in the user defaults:
  // sets it when on is given, and says whether it is on.
  bool switchOn(std::optional<bool> on);
  // A click brings the window forward and tells the office's page.
  void clicked(const std::string& tag);

 private:
  void log(const std::string& text) const;

  const ProcessValues& values_;
  Platform platform_;
  std::shared_ptr<const OfficeSupervisor> office_;
};

}  // namespace merbit
