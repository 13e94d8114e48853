#pragma once
// A loopback port held by the test, as another program would hold it.
#include "app/util/unique_fd.hpp"

namespace merbit::testing {

// A port the system reports free now.
int freePortForTest();

class PortHolder {
 public:
  explicit PortHolder(int port);
  int port() const { return port_; }

 private:
  int port_;
  UniqueFd fd_;
};

}  // namespace merbit::testing
