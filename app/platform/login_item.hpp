#pragma once

namespace merbit {

// Starting the app at login. The register calls throw std::runtime_error
// with the reason.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // Enabled: the item is there and starts this copy of the app.
  virtual bool enabled() const = 0;
  // Any item of this app is there, whether or not it starts this copy (a
  // moved app folder, a rewrite by a startup-apps tool).
  virtual bool present() const = 0;
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

}  // namespace merbit
