#pragma once
#include <optional>
#include <string>

namespace merbit {

// "<name> (previous).app" beside an app folder, or none.
std::optional<std::string> previousApp(const std::string& appPath);

// Whether <records>/go-live/swap.json names a swap under way by a live helper.
bool swapBusy(const std::string& records);

}  // namespace merbit
