#pragma once
// Saving the setup log: the office's own script writes it, the app finds it
// from the script's marker line.
#include <optional>
#include <string>

#include "app/util/process_values.hpp"

namespace merbit {

struct SetupLogRun {
  const ProcessValues& values;
  std::string serverPath;  // PATH for the script
  double limit = 60;       // seconds
};

// The saved file's path, or none (the cause goes to the system log).
std::optional<std::string> saveSetupLog(const SetupLogRun& run);

// The marker line's path when it names an existing file inside the office
// home, with links and ".." resolved on both sides.
std::optional<std::string> setupLogPath(const std::string& output, const std::string& home);

}  // namespace merbit
