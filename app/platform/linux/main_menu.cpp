/*
 * Builds the GTK menu bar from a MenuActions table. Each item's activate signal, and the show
 * signal of the Merbit menu, points at a std::function inside actions_. Key equivalents go into
 * one accelerator group, which takes effect only once a window adds it. Because the handlers hold
 * addresses inside actions_, the object stays in place with copying deleted.
 */
#include "app/platform/linux/main_menu.hpp"

namespace merbit {
namespace {

void runAction(GtkMenuItem*, gpointer action) {
  auto& run = *static_cast<std::function<void()>*>(action);
  // An empty std::function makes the item do nothing.
  if (run) run();
}

// Returns the inner menu for items to go into, not the top-level item on the bar.
GtkWidget* submenu(GtkWidget* bar, const char* title) {
  GtkWidget* top = gtk_menu_item_new_with_label(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void separator(GtkWidget* menu) {
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
}

}  // namespace

MainMenu::MainMenu(MenuActions actions)
    : actions_(std::move(actions)),
      accelerators_(gtk_accel_group_new()),
      bar_(keepWidget(gtk_menu_bar_new())) {
  constexpr auto ctrl = GDK_CONTROL_MASK;
  const auto shiftCtrl = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  merbitMenu_ = submenu(bar_.get(), "Merbit");
  addItem(merbitMenu_, "Settings…", &actions_.openSettings, GDK_KEY_comma, ctrl);
  separator(merbitMenu_);
  addItem(merbitMenu_, "Show the Log", &actions_.showLog);
  previousItem_ = addItem(merbitMenu_, "Open the Previous Version…", &actions_.openPreviousVersion);
  separator(merbitMenu_);
  addItem(merbitMenu_, "Quit Merbit", &actions_.quit, GDK_KEY_q, ctrl);
  // Fires each time the Merbit menu is shown, so merbitMenuOpens can adjust it, for example with
  // setPreviousItemVisible, as it opens.
  g_signal_connect(merbitMenu_, "show",
                   G_CALLBACK(+[](GtkWidget*, gpointer action) { runAction(nullptr, action); }),
                   &actions_.merbitMenuOpens);

  GtkWidget* edit = submenu(bar_.get(), "Edit");
  addItem(edit, "Undo", &actions_.undo, GDK_KEY_z, ctrl);
  addItem(edit, "Redo", &actions_.redo, GDK_KEY_z, shiftCtrl);
  separator(edit);
  addItem(edit, "Cut", &actions_.cut, GDK_KEY_x, ctrl);
  addItem(edit, "Copy", &actions_.copy, GDK_KEY_c, ctrl);
  addItem(edit, "Paste", &actions_.paste, GDK_KEY_v, ctrl);
  addItem(edit, "Select All", &actions_.selectAll, GDK_KEY_a, ctrl);

  GtkWidget* view = submenu(bar_.get(), "View");
  addItem(view, "Reload", &actions_.reload, GDK_KEY_r, ctrl);

  GtkWidget* window = submenu(bar_.get(), "Window");
  addItem(window, "Minimize", &actions_.minimize, GDK_KEY_m, ctrl);
  addItem(window, "Close", &actions_.close, GDK_KEY_w, ctrl);

  // show_all makes every item visible, which is why the Previous item is hidden only after this.
  gtk_widget_show_all(bar_.get());
  // Hidden until the menu opens while a previous version is there.
  gtk_widget_hide(previousItem_);
}

GtkWidget* MainMenu::addItem(GtkWidget* menu, const char* label, std::function<void()>* action,
                             guint key, GdkModifierType modifiers) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", G_CALLBACK(runAction), action);
  // A key of 0 means no accelerator, as for "Show the Log" and "Open the Previous Version…".
  if (key) {
    // GTK_ACCEL_VISIBLE shows the key label beside the item.
    gtk_widget_add_accelerator(item, "activate", accelerators_.get(), key, modifiers,
                               GTK_ACCEL_VISIBLE);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void MainMenu::setPreviousItemVisible(bool visible) {
  gtk_widget_set_visible(previousItem_, visible);
}

}  // namespace merbit
