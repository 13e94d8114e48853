#include "app/platform/linux/status_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "app/platform/linux/gobject_ptr.hpp"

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

std::optional<std::string> menuGlyph(const std::string& resourcesDir) {
  const std::string path = resourcesDir + "/MerbitMenuTemplate.png";
  GError* error = nullptr;
  GdkPixbuf* image = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!image) {
    if (error) g_error_free(error);
    return std::nullopt;
  }
  g_object_unref(image);
  return path;
}

StatusIcon::StatusIcon(std::string resourcesDir, StatusActions actions)
    : resourcesDir_(std::move(resourcesDir)), actions_(std::move(actions)) {}

StatusIcon::~StatusIcon() {
  remove();
}

void StatusIcon::show(bool keepRunningChecked) {
  if (!indicator_) {
    indicator_ = app_indicator_new("merbit", "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, "Merbit");
  }
  if (const auto glyph = menuGlyph(resourcesDir_)) {
    app_indicator_set_icon_full(indicator_, glyph->c_str(), "Merbit");
    app_indicator_set_label(indicator_, "", "");
  } else {
    app_indicator_set_icon_full(indicator_, "", "Merbit");
    app_indicator_set_label(indicator_, "Merbit", "Merbit");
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
  g_object_ref_sink(menu);
  app_indicator_set_menu(indicator_, GTK_MENU(menu));
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  menu_ = menu;
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
}

void StatusIcon::remove() {
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    indicator_ = nullptr;
  }
  if (menu_) {
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    menu_ = nullptr;
  }
}

}  // namespace merbit
