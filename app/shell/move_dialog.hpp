#pragma once
#include "app/platform/platform.hpp"

namespace merbit {

// Asks the user to move the app into the applications folder first; the
// caller then quits.
void askToMoveToApplications(Platform& platform, bool turkish, const std::string& userHome);

}  // namespace merbit
