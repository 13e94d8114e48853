/*
 * Hands URLs and folders to the desktop's default handler through GIO, and reveals a file by
 * asking org.freedesktop.FileManager1 on the session bus to show it. If the bus or that call
 * fails, the file's parent folder is opened instead. The reveal runs in two asynchronous steps,
 * first getting the bus and then making the call, with one Reveal record passed from the first
 * callback to the second.
 */
#include "app/platform/linux/desktop_workspace.hpp"

#include <gio/gio.h>

#include "app/util/files.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

std::string fileUri(const std::string& path) {
  auto file = adopt(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  // Copied into the returned string before the GCharPtr frees the URI.
  return uri.get();
}

bool launchDefault(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return true;
  // The failure detail is dropped; callers learn only false.
  if (error) g_error_free(error);
  return false;
}

void showFolderOf(const std::string& path) {
  launchDefault(fileUri(parentFolder(path)));
}

}  // namespace

bool DesktopWorkspace::openUrl(const std::string& url) {
  return launchDefault(url);
}

// The file manager may take a while to start (or never answer, up to the
// call's time-out): the call runs without holding up the window.
void DesktopWorkspace::revealFile(const std::string& path) {
  struct Reveal {
    std::string path;
  };
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto reveal = reclaim<Reveal>(data);
        GError* error = nullptr;
        auto bus = adopt(g_bus_get_finish(result, &error));
        // Frees any error when the callback returns, on both paths.
        const GErrorPtr failed(error);
        if (!bus) return showFolderOf(reveal->path);
        const std::string uri = fileUri(reveal->path);
        // ShowItems takes an array of URIs and a startup id: here one URI and an empty id.
        const gchar* uris[] = {uri.c_str(), nullptr};
        g_dbus_connection_call(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* connection, GAsyncResult* answer, gpointer pending) {
              auto shown = reclaim<Reveal>(pending);
              GError* callError = nullptr;
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), answer, &callError);
              const GErrorPtr callFailed(callError);
              // A reply means the file manager took the request; only its reference needs
              // dropping. An error or the 5000 ms time-out falls through to opening the folder.
              if (reply) return g_variant_unref(reply);
              showFolderOf(shown->path);
            },
            release(std::move(reveal)));
      },
      release(std::make_unique<Reveal>(Reveal{path})));
}

void DesktopWorkspace::openFolder(const std::string& path) {
  openUrl(fileUri(path));
}

}  // namespace merbit
