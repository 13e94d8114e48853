#pragma once
// The PATH the office server runs under: the user's login-shell PATH joined
// with the git folder inside the app.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/util/process_values.hpp"

namespace merbit {

struct ServerPath {
  std::string path;
  bool bundledGitFirst = false;
  bool operator==(const ServerPath&) const = default;
};

// The rest of the last line that begins with "__MERBIT_PATH__", trimmed,
// when it begins with "/".
std::optional<std::string> markedPath(std::string_view shellOutput);

// The text between the first `PATH="` and the next double quote, when it
// begins with "/".
std::optional<std::string> pathHelperPath(std::string_view helperOutput);

// The login shell's PATH; then path_helper's (absent on Linux); then the base PATH.
std::string loginPath(const ProcessValues& values);

// Whether the first git on the PATH is usable. A git in /usr/bin counts only
// when the system's developer tools answer (on Linux: /usr/bin/git --version
// within 5 s); the check is given so tests can choose its answer.
bool pathHasGit(std::string_view path, const std::function<bool()>& systemGitWorks);
bool pathHasGit(std::string_view path, const ProcessValues& values);

// The pieces of every part in order, each kept at its first occurrence.
std::string joinPath(const std::vector<std::string>& parts);

// The rule behind serverPath(): the user's git wins when there is one.
ServerPath serverPathFor(const std::string& login, bool hasGit, const std::string& gitBinDir);

// Computed on first use from the values then given, then kept (a program has
// one set of values); concurrent first uses wait for the one computation.
const ServerPath& serverPath(const ProcessValues& values);

}  // namespace merbit
