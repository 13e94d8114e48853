#pragma once
#include <functional>
#include <string>

namespace merbit {

// The request of a second copy to bring the running one's window forward;
// it reaches only copies serving the same office home.
class SecondOpen {
 public:
  virtual ~SecondOpen() = default;
  virtual void listen(const std::string& home, std::function<void()> onRequest) = 0;
  virtual void post(const std::string& home) = 0;
};

}  // namespace merbit
