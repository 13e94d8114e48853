#pragma once
#include <string>

namespace merbit {

// Whether an app folder runs from a place it must be moved out of first: a
// mounted volume, the Downloads folder (the desktop's own, `downloadsFolder`
// of app/util/user_dirs.hpp), a translocated location.
bool mustMoveToApplications(const std::string& appPath, const std::string& home,
                            const std::string& downloads);

}  // namespace merbit
