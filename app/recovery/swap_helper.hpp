#pragma once
// Starting the office's swap helper, which exchanges this version with the
// previous one after the app has quit.
#include <sys/types.h>
#include <string>

#include "app/entry/process_values.hpp"

namespace merbit {

// The request the helper gets as its one argument.
std::string swapRequest(const ProcessValues& values, const std::string& records, pid_t appPid);

// Starts the helper with its output appended to <records>/go-live/swap.log;
// the helper's pid, or throws std::system_error.
pid_t launchSwapHelper(const ProcessValues& values, const std::string& records,
                       const std::string& serverPath);

}  // namespace merbit
