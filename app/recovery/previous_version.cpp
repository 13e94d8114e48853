/*
 * Derives the "(previous).app" sibling path for an app folder and checks whether a recorded swap
 * is still being run by a live helper. previousApp works on the path text alone. swapBusy reads
 * swap.json and accepts only the phases "swapping" and "opening", then probes the helper's pid
 * with signal 0.
 */
#include "app/recovery/previous_version.hpp"

#include <signal.h>

#include <cerrno>
#include <cmath>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"

namespace merbit {

std::optional<std::string> previousApp(const std::string& appPath) {
  std::string path = appPath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string name = lastComponent(path);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || name.substr(dot + 1) != "app") return std::nullopt;
  const std::string stem = name.substr(0, dot);
  if (stem.empty() || stem.ends_with(" (previous)")) return std::nullopt;
  const std::string parent = parentFolder(path);
  // For example, "/Applications/Merbit.app/" loses its slash, has the stem "Merbit" and becomes
  // "/Applications/Merbit (previous).app"; at the root the parent "/" is dropped to avoid "//".
  return (parent == "/" ? "" : parent) + "/" + stem + " (previous).app";
}

bool swapBusy(const std::string& records) {
  const auto bytes = readFile(records + "/go-live/swap.json", readCap::swapMarker);
  if (!bytes) return false;
  const auto json = parseJson(*bytes);
  if (!json || !json->is_object()) return false;
  const auto phase = json->find("phase");
  if (phase == json->end() || !phase->is_string()) return false;
  if (*phase != "swapping" && *phase != "opening") return false;
  const auto helper = json->find("helperPid");
  if (helper == json->end() || !helper->is_number()) return false;
  const double raw = helper->get<double>();
  // Pids 0 and 1 are refused, so kill never addresses the caller's process group or init.
  if (!std::isfinite(raw) || raw < 2 || raw > 2147483647.0) return false;
  const auto pid = static_cast<pid_t>(raw);
  if (::kill(pid, 0) == 0) return true;
  // EPERM means the process exists under another user, so it still counts as live.
  return errno == EPERM;
}

}  // namespace merbit
