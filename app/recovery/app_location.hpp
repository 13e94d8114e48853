#pragma once
#include <string>

namespace merbit {

// Whether an app folder runs from a place it must be moved out of first: a
// mounted volume, the Downloads folder, a translocated location.
bool mustMoveToApplications(const std::string& appPath, const std::string& home);

}  // namespace merbit
