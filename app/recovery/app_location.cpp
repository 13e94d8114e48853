#include "app/recovery/app_location.hpp"

#include <filesystem>

#include "app/util/text.hpp"

namespace merbit {
namespace {

// Tilde, "." and ".." resolved as text, lower-cased, ending in one slash.
std::string comparable(const std::string& path, const std::string& home) {
  std::string expanded = path;
  if (expanded == "~" || expanded.starts_with("~/")) expanded = home + expanded.substr(1);
  std::string normal = std::filesystem::path(expanded).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return lowercased(normal) + "/";
}

}  // namespace

bool mustMoveToApplications(const std::string& appPath, const std::string& home,
                            const std::string& downloads) {
  const std::string app = comparable(appPath, home);
  if (app.find("/apptranslocation/") != std::string::npos) return true;
  // Removable and image mounts: /Volumes as on the Mac, /media and
  // /run/media where Linux desktops mount them.
  for (const char* mounts : {"/volumes/", "/media/", "/run/media/"}) {
    if (app.starts_with(mounts)) return true;
  }
  return app.starts_with(comparable(downloads, home));
}

}  // namespace merbit
