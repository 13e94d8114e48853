#pragma once
#include <functional>
#include <string>

namespace merbit {

// The request of a second copy to bring the running one's window forward;
// it reaches only copies serving the same office home. It carries the
// second copy's activation token (empty when it had none), which lets the
// desktop raise the running window on the user's behalf.
class SecondOpen {
 public:
  virtual ~SecondOpen() = default;
  // False when this copy cannot listen: opening the app again then cannot
  // reach it.
  virtual bool listen(const std::string& home,
                      std::function<void(const std::string& activationToken)> onRequest) = 0;
  // False when no running copy took the request.
  virtual bool post(const std::string& home, const std::string& activationToken) = 0;
};

}  // namespace merbit
