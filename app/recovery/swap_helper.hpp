#pragma once
// Starting the office's swap helper, which exchanges this version with the
// previous one after the app has quit.
#include <sys/types.h>
#include <optional>
#include <string>

#include "app/util/process_values.hpp"

namespace merbit {

// The request the helper gets as its one argument; none when a path in it
// (the app folder, the office home) is not UTF-8 text and cannot be JSON.
std::optional<std::string> swapRequest(const ProcessValues& values, const std::string& records,
                                       pid_t appPid);

// Starts the helper with the request and its output appended to
// <records>/go-live/swap.log; the helper's pid, or throws std::system_error.
pid_t launchSwapHelper(const ProcessValues& values, const std::string& records,
                       const std::string& serverPath, const std::string& request);

}  // namespace merbit
