#pragma once

#include <optional>
#include <string>

namespace merbit::key {

// Lower-case hex of the GNU build-id note of the running executable; empty when it has none.
// Items in the key store carry it so that `run` trusts only items stored by this very build.
std::optional<std::string> ownBuildId();

}  // namespace merbit::key
