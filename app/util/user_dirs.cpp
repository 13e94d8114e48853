/*
 * Finds the user's download folder by reading the xdg-user-dirs file as plain text.
 * downloadsFolder picks the config base from the environment and reads the file with a size cap.
 * It hands that text to userDirFromText, which scans each line for the requested key and passes
 * the text after '=' to quotedValue to strip the quotes and escapes. The last usable assignment
 * wins, and a value equal to home counts as none; without a usable value the caller falls back to
 * home + "/Downloads".
 */
#include "app/util/user_dirs.hpp"

#include <sstream>

#include "app/util/files.hpp"

namespace merbit {
namespace {

// The file is a few lines; anything much larger is not one.
constexpr size_t kUserDirsLimit = 64 * 1024;

// Accepts only a value that starts with a double quote, and a backslash takes the next character
// literally, so "a\"b" yields a"b. Returns none when the quote never closes, when the text ends on
// a backslash, or when anything but blanks or '#' follows the closing quote.
std::optional<std::string> quotedValue(const std::string& rest) {
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  std::string value;
  for (size_t i = 1; i < rest.size(); ++i) {
    const char c = rest[i];
    if (c == '"') {
      // Nothing but blanks or a comment may follow the closing quote.
      const size_t after = rest.find_first_not_of(" \t", i + 1);
      if (after != std::string::npos && rest[after] != '#') return std::nullopt;
      return value;
    }
    if (c == '\\') {
      if (++i == rest.size()) return std::nullopt;
      value += rest[i];
      continue;
    }
    value += c;
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::optional<std::string> userDirFromText(const std::string& text, const std::string& name,
                                           const std::string& home) {
  const std::string key = "XDG_" + name + "_DIR";
  std::optional<std::string> found;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t start = line.find_first_not_of(" \t");
    // The key must start at the line's first non-blank character; a longer key with the same
    // prefix, such as XDG_DOWNLOAD_DIRX, fails below because the next non-blank must be '='.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) continue;
    size_t at = line.find_first_not_of(" \t", start + key.size());
    if (at == std::string::npos || line[at] != '=') continue;
    at = line.find_first_not_of(" \t", at + 1);
    const auto value = quotedValue(at == std::string::npos ? "" : line.substr(at));
    if (!value) continue;
    std::string path;
    if (*value == "$HOME" || value->starts_with("$HOME/")) {
      // substr(5) drops "$HOME" and keeps its slash: home "/home/a" and value "$HOME/Dl" give
      // "/home/a/Dl".
      path = home + value->substr(5);
    } else if (value->starts_with("/")) {
      path = *value;
    } else {
      // Relative values and other variables are skipped, which leaves any earlier match in place.
      continue;
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // As in a shell, a later line sets the key again.
    found = path;
  }
  // Home is trimmed the same way as the path, so "$HOME/" becomes "/home/a//" and then "/home/a",
  // which equals a bare home of "/home/a/".
  std::string bareHome = home;
  while (bareHome.size() > 1 && bareHome.back() == '/') bareHome.pop_back();
  if (found && *found == bareHome) return std::nullopt;
  return found;
}

std::string downloadsFolder(const std::map<std::string, std::string>& env,
                            const std::string& home) {
  const auto config = env.find("XDG_CONFIG_HOME");
  // An unset or relative XDG_CONFIG_HOME falls back to home + "/.config".
  const std::string base =
      config != env.end() && config->second.starts_with("/") ? config->second : home + "/.config";
  if (const auto text = readFile(base + "/user-dirs.dirs", kUserDirsLimit)) {
    if (auto folder = userDirFromText(*text, "DOWNLOAD", home)) return *folder;
  }
  return home + "/Downloads";
}

}  // namespace merbit
