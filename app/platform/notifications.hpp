#pragma once
#include <functional>
#include <optional>
#include <string>

namespace merbit {

enum class NotifyAuthorization { notDetermined, denied, granted };

// The desktop's notification service.
class Notifications {
 public:
  virtual ~Notifications() = default;
  // Whether a notification service is there now; one may come or go while
  // the app runs.
  virtual bool available() const = 0;
  // Shows a notification at once, replacing an earlier one with the same
  // tag; the completion gets the error text of a failure.
  virtual void post(const std::string& tag, const std::string& title,
                    const std::optional<std::string>& body,
                    std::function<void(std::optional<std::string>)> done) = 0;
  virtual void authorization(std::function<void(NotifyAuthorization)> done) = 0;
  virtual void requestAuthorization(std::function<void(std::optional<std::string>)> done) = 0;
};

}  // namespace merbit
