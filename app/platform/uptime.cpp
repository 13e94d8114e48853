/*
 * Seconds since boot, including time suspended, as a double: 5 s plus 250000000 ns gives 5.25.
 */
#include <time.h>

#include "app/platform/dispatch.hpp"

namespace merbit {

double uptime() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace merbit
