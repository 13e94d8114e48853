/*
 * Works out the PATH for the office server. It asks the login shell for its PATH, falls back to
 * path_helper and then kBasePath, checks whether that PATH leads to a usable git, and places the
 * bundled git folder after it or before it accordingly. serverPath does this once per program
 * under call_once and hands out the stored result.
 */
#include "app/server/server_path.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "app/server/program_output.hpp"
#include "app/util/text.hpp"
#include "app/util/user_account.hpp"

namespace merbit {
namespace {

constexpr std::string_view kMarker = "__MERBIT_PATH__";

bool isExecutableFile(const std::string& path) {
  // Executable but not a folder: folders carry the execute bit too, and path + "/." exists only
  // for a folder.
  return ::access(path.c_str(), X_OK) == 0 && ::access((path + "/.").c_str(), F_OK) != 0;
}

// $SHELL, else the account's shell, else /bin/sh (Linux has no /bin/zsh by default).
std::string loginShell(const ProcessValues& values) {
  if (auto shell = values.envValue("SHELL")) return *shell;
  if (const auto account = currentAccount(); account && !account->shell.empty()) {
    return account->shell;
  }
  return "/bin/sh";
}

}  // namespace

std::optional<std::string> markedPath(std::string_view shellOutput) {
  std::optional<std::string> found;
  // The last marked line wins, so marker text printed earlier by startup files loses to the
  // printf, which runs last.
  for (const auto& line : split(shellOutput, '\n', true)) {
    if (line.starts_with(kMarker)) found = line.substr(kMarker.size());
  }
  if (!found) return std::nullopt;
  const auto path = std::string(trimmed(*found));
  if (!path.starts_with('/')) return std::nullopt;
  return path;
}

std::optional<std::string> pathHelperPath(std::string_view helperOutput) {
  static constexpr std::string_view kStart = "PATH=\"";
  const auto start = helperOutput.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  const auto rest = helperOutput.substr(start + kStart.size());
  const auto end = rest.find('"');
  if (end == std::string_view::npos) return std::nullopt;
  const auto path = rest.substr(0, end);
  if (!path.starts_with('/')) return std::nullopt;
  return std::string(path);
}

std::string loginPath(const ProcessValues& values) {
  // -i and -l load the startup files a terminal would; the leading newline puts the marker at the
  // start of a line even when startup output ends without one.
  const auto shell =
      output(loginShell(values), {"-i", "-l", "-c", "printf '\\n__MERBIT_PATH__%s\\n' \"$PATH\""},
             10, values.userHome);
  if (shell) {
    if (auto path = markedPath(*shell)) return *path;
  }
  if (const auto helper = output("/usr/libexec/path_helper", {"-s"}, 5, values.userHome)) {
    if (auto path = pathHelperPath(*helper)) return *path;
  }
  return std::string(kBasePath);
}

bool pathHasGit(std::string_view path, const std::function<bool()>& systemGitWorks) {
  for (const auto& piece : split(path, ':', true)) {
    // Only the first folder holding an executable git decides; a git in /usr/bin must also pass
    // systemGitWorks, and no later folder is tried.
    if (!isExecutableFile(piece + "/git")) continue;
    if (piece != "/usr/bin") return true;
    return systemGitWorks();
  }
  return false;
}

bool pathHasGit(std::string_view path, const ProcessValues& values) {
  return pathHasGit(
      path, [&] { return output("/usr/bin/git", {"--version"}, 5, values.userHome).has_value(); });
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::vector<std::string> kept;
  for (const auto& part : parts) {
    for (auto& piece : split(part, ':', true)) {
      // Duplicates keep their first position: {"/a:/b", "/b:/c"} gives "/a:/b:/c".
      if (std::find(kept.begin(), kept.end(), piece) == kept.end())
        kept.push_back(std::move(piece));
    }
  }
  std::string out;
  for (const auto& piece : kept) {
    if (!out.empty()) out += ':';
    out += piece;
  }
  return out;
}

ServerPath serverPathFor(const std::string& login, bool hasGit, const std::string& gitBinDir) {
  // With a usable git on the login PATH, the bundled folder goes last and only fills in; without
  // one it goes first and bundledGitFirst is set.
  if (hasGit) return ServerPath{joinPath({login, gitBinDir}), false};
  return ServerPath{joinPath({gitBinDir, login}), true};
}

const ServerPath& serverPath(const ProcessValues& v) {
  static std::once_flag once;
  static ServerPath value;
  // v is read only on the first call; later calls with other values get that first result.
  std::call_once(once, [&v] {
    const std::string login = loginPath(v);
    value = serverPathFor(login, pathHasGit(login, v), v.gitBinDir);
  });
  return value;
}

}  // namespace merbit
