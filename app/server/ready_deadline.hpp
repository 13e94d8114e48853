#pragma once
#include <optional>
#include <string>

#include "app/util/url.hpp"

namespace merbit {

// When the readiness wait gives up: start + timeout, pushed out to the
// upgrade limit after an announced upgrade.
double readyDeadline(double start, double timeout, std::optional<double> upgradeAt);

// A local test page link: http on 127.0.0.1 or localhost with an explicit port.
std::optional<Url> testPageURL(const std::string& text);

}  // namespace merbit
