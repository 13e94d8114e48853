#pragma once
// The second-open request over an abstract Unix socket named from the office
// home, so only copies serving the same home meet. Abstract names are open to
// every user: the listener answers only peers of its own user, and a request
// goes only to a listener of its own user. Neither side waits on the other
// without a deadline.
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
  bool listen(const std::string& home,
              std::function<void(const std::string& activationToken)> onRequest) override;
  bool post(const std::string& home, const std::string& activationToken) override;
  // False when another copy already listens for this home.
  bool listening() const { return static_cast<bool>(listener_); }

 private:
  void serve(const std::function<void(const std::string&)>& onRequest);

  UniqueFd listener_;
  // Written once to end the listener's thread.
  UniqueFd wake_;
  std::thread thread_;
  bool toldOfStranger_ = false;
};

}  // namespace merbit
