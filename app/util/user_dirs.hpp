#pragma once
// The user's folders as the desktop names them (xdg-user-dirs): a Turkish
// desktop downloads into ~/İndirilenler, not ~/Downloads. Read from
// user-dirs.dirs directly, so the command-line modes need no GLib.
#include <map>
#include <optional>
#include <string>

namespace merbit {

// XDG_<name>_DIR in the text of a user-dirs.dirs file: "$HOME/…" or an
// absolute path in double quotes, backslash escapes undone, trailing slashes
// dropped. None when the key is absent, malformed, or names the home folder
// itself (which is how the file says "no such folder").
std::optional<std::string> userDirFromText(const std::string& text, const std::string& name,
                                           const std::string& home);

// The Downloads folder: XDG_DOWNLOAD_DIR from $XDG_CONFIG_HOME/user-dirs.dirs
// (~/.config when unset or relative), else home + "/Downloads".
std::string downloadsFolder(const std::map<std::string, std::string>& env, const std::string& home);

}  // namespace merbit
