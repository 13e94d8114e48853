// Modes over the office server's process: log rotation, its environment and
// the self-check.
#include <array>
#include <cstdio>

#include "app/entry/modes.hpp"
#include "app/server/log_sink.hpp"
#include "app/server/office_server.hpp"
#include "app/server/port_choice.hpp"
#include "app/server/self_check.hpp"
#include "app/util/shell_error.hpp"

namespace merbit {

int keepLastLogMode(const ModeCall& call) {
  if (const auto error = keepLastLog(call.values.logPath, call.values.prevLogPath)) {
    printLine("fail: " + *error);
    return 1;
  }
  printLine("kept");
  return 0;
}

int serverEnvMode(const ModeCall& call) {
  Environment env;
  try {
    env = OfficeServer::make(call.values)->environment();
  } catch (const PortError&) {
    // A server that cannot be made has no environment; every name prints empty.
  } catch (const ShellError&) {
    // Likewise when no free port can be found. Anything else (memory, a
    // broken system) is no answer at all and ends the mode with its fail line.
  }
  static constexpr std::array<std::string_view, 11> kNames{
      "PATH",           "MERBIT_GIT_BIN", "GIT_CONFIG_NOSYSTEM",
      "USER",           "LOGNAME",        "AGENT_OFFICE_HOME",
      "MERBIT_RECORDS", "MERBIT_APP",     "MERBIT_COUNTS_KEY",
      "MERBIT_BATCH",   "MERBIT_HOME"};
  for (const auto name : kNames) {
    const auto it = env.find(std::string(name));
    printLine(std::string(name) + "=" + (it == env.end() ? "" : it->second));
  }
  return 0;
}

int checkMode(const ModeCall& call) {
  const int status = runCheck(call.values, [](std::string_view line) { printLine(line); });
  std::fflush(stdout);
  return status;
}

}  // namespace merbit
