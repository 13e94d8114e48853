#pragma once
// The loop of the test services run as programs: reads commands as lines on
// standard input while the main loop serves the bus, prints "ready" once
// `ready` holds, and returns when standard input closes.
#include <functional>
#include <string>

namespace merbit::testing {

// 0 when standard input closed, 1 when `ready` did not hold within about
// five seconds (after printing why on standard error).
int serveLineCommands(const std::string& name, const std::function<bool()>& ready,
                      std::function<void(const std::string&)> command);

}  // namespace merbit::testing
