#include "app/platform/linux/status_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

void runAction(GtkMenuItem*, gpointer action) {
  auto& run = *static_cast<std::function<void()>*>(action);
  if (run) run();
}

GtkWidget* item(GtkWidget* menu, GtkWidget* entry, std::function<void()>* action) {
  g_signal_connect(entry, "activate", G_CALLBACK(runAction), action);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  return entry;
}

}  // namespace

void keepInIconSearchPath(const std::string& folder) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return;
  gchar** paths = nullptr;
  gint count = 0;
  gtk_icon_theme_get_search_path(theme, &paths, &count);
  bool there = false;
  for (gint i = 0; i < count && !there; ++i) there = folder == paths[i];
  g_strfreev(paths);
  if (!there) gtk_icon_theme_append_search_path(theme, folder.c_str());
}

std::optional<std::string> menuGlyph(const std::string& resourcesDir) {
  const std::string path = resourcesDir + "/MerbitMenuTemplate.png";
  GError* error = nullptr;
  const auto image = adopt(gdk_pixbuf_new_from_file(path.c_str(), &error));
  const GErrorPtr failed(error);
  if (!image) return std::nullopt;
  return path;
}

std::optional<std::string> symbolicIconFolder(const std::string& resourcesDir) {
  const std::string folder = resourcesDir + "/icons";
  const std::string file = folder + "/" + kSymbolicIcon + ".svg";
  if (!g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return std::nullopt;
  return folder;
}

StatusIcon::StatusIcon(std::string resourcesDir, StatusActions actions)
    : resourcesDir_(std::move(resourcesDir)), actions_(std::move(actions)) {}

StatusIcon::~StatusIcon() {
  remove();
}

void StatusIcon::show(bool keepRunningChecked) {
  if (!indicator_) {
    indicator_ = adopt(app_indicator_new("merbit", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
    app_indicator_set_title(indicator_.get(), "Merbit");
  }
  // A named icon in a theme folder of our own: the panel loads it as a
  // symbolic icon and paints it in its text colour, light or dark.
  if (const auto folder = symbolicIconFolder(resourcesDir_)) {
    app_indicator_set_icon_theme_path(indicator_.get(), folder->c_str());
    // Without a status item host the indicator falls back to a tray icon
    // and searches the default icon theme's path for this folder, reading
    // past the end of the list when the folder is missing (a crash seen
    // here, Debian 12's libayatana-appindicator3). With the folder in the
    // list the search stops at it.
    keepInIconSearchPath(*folder);
    app_indicator_set_icon_full(indicator_.get(), kSymbolicIcon, "Merbit");
    app_indicator_set_label(indicator_.get(), "", "");
  } else if (const auto glyph = menuGlyph(resourcesDir_)) {
    app_indicator_set_icon_full(indicator_.get(), glyph->c_str(), "Merbit");
    app_indicator_set_label(indicator_.get(), "", "");
  } else {
    app_indicator_set_icon_full(indicator_.get(), "", "Merbit");
    app_indicator_set_label(indicator_.get(), "Merbit", "Merbit");
  }

  GtkWidget* menu = gtk_menu_new();
  item(menu, gtk_menu_item_new_with_label("Open Merbit"), &actions_.openWindow);
  item(menu, gtk_menu_item_new_with_label("Tell Merbit…"), &actions_.tellMerbit);
  GtkWidget* keep = gtk_check_menu_item_new_with_label("Keep running");
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(keep), keepRunningChecked);
  item(menu, keep, &actions_.toggleKeepRunning);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  item(menu, gtk_menu_item_new_with_label("Quit Merbit"), &actions_.quit);
  gtk_widget_show_all(menu);
  auto kept = keepWidget(menu);
  app_indicator_set_menu(indicator_.get(), GTK_MENU(kept.get()));
  menu_ = std::move(kept);  // the previous menu is destroyed
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

void StatusIcon::remove() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  indicator_.reset();
  menu_.reset();
}

}  // namespace merbit
