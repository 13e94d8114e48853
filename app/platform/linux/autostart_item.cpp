#include "app/platform/linux/autostart_item.hpp"

#include <errno.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>

#include <stdexcept>

#include "app/util/files.hpp"

namespace merbit {

std::string autostartPath(const std::string& xdgConfigHome, const std::string& userHome) {
  // The XDG rule: a relative value is invalid and is ignored.
  const std::string base = !xdgConfigHome.empty() && xdgConfigHome.front() == '/'
                               ? xdgConfigHome
                               : userHome + "/.config";
  return base + "/autostart/" + kAppId + ".desktop";
}

std::string autostartEntry(const std::string& executable) {
  // Exec quoting: the argument in double quotes with ", `, $ and \ escaped by
  // a backslash; then the value's own escaping doubles every backslash, and
  // a percent sign is written twice so it is no field code.
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string exec;
  for (const char c : quoted) {
    if (c == '\\') {
      exec += "\\\\";
    } else if (c == '%') {
      exec += "%%";
    } else if (c == '\n' || c == '\r') {
      // A line break would end the key; no real path holds one.
      exec += ' ';
    } else {
      exec += c;
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Merbit\n"
         "Comment=Keeps your office running\n"
         "Exec=" +
         exec +
         "\n"
         "Icon=merbit\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartItem::enabled() const {
  const auto text = readFile(path_, 1 << 16);
  return text && *text == autostartEntry(executable_);
}

bool AutostartItem::present() const {
  struct stat st {};
  return ::lstat(path_.c_str(), &st) == 0;
}

void AutostartItem::registerItem() {
  const std::string folder = parentFolder(path_);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    throw std::runtime_error("the folder " + folder + " could not be made: " + strerror(errno));
  }
  const std::string entry = autostartEntry(executable_);
  GError* error = nullptr;
  if (!g_file_set_contents_full(path_.c_str(), entry.data(), static_cast<gssize>(entry.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error)) {
    const std::string message = error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }
}

void AutostartItem::unregisterItem() {
  if (g_unlink(path_.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error(path_ + ": " + strerror(errno));
  }
}

}  // namespace merbit
