#pragma once
// The second-open request over an abstract Unix socket named from a hash of
// the office home, so only copies of the same home meet. Abstract names are
// shared by every user of the machine: the listener serves only peers of its
// own user id.
#include <glib.h>

#include <functional>
#include <string>

#include "app/platform/second_open.hpp"
#include "app/util/unique_fd.hpp"

namespace merbit {

// The abstract socket name for an office home (without the leading NUL).
std::string secondOpenName(const std::string& home);

class SocketSecondOpen final : public SecondOpen {
 public:
  SocketSecondOpen() = default;
  ~SocketSecondOpen() override;
  SocketSecondOpen(const SocketSecondOpen&) = delete;
  SocketSecondOpen& operator=(const SocketSecondOpen&) = delete;

  void listen(const std::string& home, std::function<void()> onRequest) override;
  void post(const std::string& home) override;

  bool listening() const { return watch_ != 0; }

 private:
  static gboolean onReady(gint fd, GIOCondition condition, gpointer self);

  UniqueFd socket_;
  guint watch_ = 0;
  std::function<void()> onRequest_;
};

}  // namespace merbit
