#pragma once
// An abstract Unix socket name bound by a process of another user (nobody),
// as a squatter on a shared machine would bind it: it takes every
// connection and reports what each peer sent.
#include <sys/types.h>

#include <optional>
#include <string>

#include "app/util/unique_fd.hpp"

namespace merbit::testing {

class ForeignListener {
 public:
  // Binds the abstract name in a child process running as nobody; started()
  // is false where that cannot be done (the tests do not run as root).
  explicit ForeignListener(const std::string& abstractName);
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;
  ~ForeignListener();

  bool started() const { return started_; }
  // What the next peer sent before it closed; nullopt when no peer came
  // within the time.
  std::optional<std::string> nextRequest(double seconds);

 private:
  pid_t child_ = -1;
  UniqueFd reports_;
  bool started_ = false;
};

}  // namespace merbit::testing
