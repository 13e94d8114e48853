/*
 * Builds the JSON request for the swap helper and starts the helper under node with the tsx
 * loader, in the server folder, with a small environment. The request names the mode "back", the
 * records folder, the installed bundle, this app's pid and the office home. The helper's output is
 * appended to go-live/swap.log when that file opens, and goes to the app's own streams otherwise.
 */
#include "app/recovery/swap_helper.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "app/util/child_process.hpp"
#include "app/util/files.hpp"
#include "app/util/json_text.hpp"

namespace merbit {

std::optional<std::string> swapRequest(const ProcessValues& values, const std::string& records,
                                       pid_t appPid) {
  const nlohmann::json request{{"mode", "back"},
                               {"records", records},
                               {"install", values.bundle},
                               {"appPid", appPid},
                               {"env", {{"MERBIT_HOME", values.homeDir}}}};
  // A request that platformJson refuses yields none, so the helper is never started with it.
  if (!platformJson(request)) return std::nullopt;
  return request.dump();
}

pid_t launchSwapHelper(const ProcessValues& values, const std::string& records,
                       const std::string& serverPath, const std::string& request) {
  std::error_code ignored;
  std::filesystem::create_directories(records + "/go-live", ignored);
  SpawnSpec spec{values.nodePath,
                 {"--import", values.tsxLoader, "src/swap-helper.ts", request},
                 {{"HOME", values.userHome}, {"PATH", serverPath}, {"LANG", "en_US.UTF-8"}},
                 values.serverDir};
  if (const auto tmp = values.processEnv.find("TMPDIR"); tmp != values.processEnv.end()) {
    spec.env["TMPDIR"] = tmp->second;
  }
  // One descriptor serves both stdout and stderr, so the two streams land in the log in the order
  // they are written.
  const UniqueFd log =
      std::move(openOwnFile(records + "/go-live/swap.log", O_WRONLY | O_CREAT | O_APPEND).fd);
  if (log) {
    spec.out = FdStream{log.get()};
    spec.err = FdStream{log.get()};
  } else {
    spec.out = InheritStream{};
    spec.err = InheritStream{};
  }
  return ChildProcess::spawn(spec).pid();
}

}  // namespace merbit
