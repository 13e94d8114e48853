#pragma once
// The second-open request over an abstract Unix socket named from the office
// home, so only copies serving the same home meet; the listener answers only
// peers of its own user.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "app/platform/second_open.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {

// The abstract socket name for an office home and user.
std::string secondOpenSocketName(const std::string& home, unsigned uid);

// The token as a request carries it: printable ASCII of at most 255 bytes;
// anything else is no token.
std::string activationTokenOf(std::string_view text);

class SecondOpenSocket : public SecondOpen {
 public:
  SecondOpenSocket() = default;
  SecondOpenSocket(const SecondOpenSocket&) = delete;
  SecondOpenSocket& operator=(const SecondOpenSocket&) = delete;
  ~SecondOpenSocket() override;

  // onRequest runs on the listener's thread.
  void listen(const std::string& home,
              std::function<void(const std::string& activationToken)> onRequest) override;
  bool post(const std::string& home, const std::string& activationToken) override;
  // False when another copy already listens for this home.
  bool listening() const { return static_cast<bool>(listener_); }

 private:
  UniqueFd listener_;
  std::thread thread_;
  std::atomic<bool> closing_{false};
};

}  // namespace merbit
