#pragma once

namespace merbit {

// Starting the app at login. The register calls throw std::runtime_error
// with the reason.
class LoginItem {
 public:
  virtual ~LoginItem() = default;
  virtual bool enabled() const = 0;
  virtual void registerItem() = 0;
  virtual void unregisterItem() = 0;
};

}  // namespace merbit
