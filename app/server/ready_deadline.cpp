/*
 * Gives the time the readiness wait ends, which is start plus timeout or kUpgradeLimit after an
 * announced upgrade if that is later, and accepts a page link only as http on a loopback name with
 * a port.
 */
#include "app/server/ready_deadline.hpp"

#include <algorithm>

#include "app/util/process_values.hpp"

namespace merbit {

double readyDeadline(double start, double timeout, std::optional<double> upgradeAt) {
  if (!upgradeAt) return start + timeout;
  return std::max(start + timeout, *upgradeAt + kUpgradeLimit);
}

std::optional<Url> testPageURL(const std::string& text) {
  auto url = parseUrl(text);
  if (!url || url->scheme != "http" || !isLoopbackName(*url) || !url->port) return std::nullopt;
  return url;
}

}  // namespace merbit
