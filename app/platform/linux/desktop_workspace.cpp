#include "app/platform/linux/desktop_workspace.hpp"

#include <gio/gio.h>

#include "app/platform/linux/gobject_ptr.hpp"
#include "app/util/files.hpp"

namespace merbit {
namespace {

std::string fileUri(const std::string& path) {
  auto file = adopt(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return uri.get();
}

}  // namespace

bool DesktopWorkspace::openUrl(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
  if (error) g_error_free(error);
  return false;
}

void DesktopWorkspace::revealFile(const std::string& path) {
  GError* error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (bus) {
    const std::string uri = fileUri(path);
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* answer = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (answer) {
      g_variant_unref(answer);
      return;
    }
  }
  if (error) g_error_free(error);
  openFolder(parentFolder(path));
}

void DesktopWorkspace::openFolder(const std::string& path) {
  openUrl(fileUri(path));
}

}  // namespace merbit
