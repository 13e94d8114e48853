#pragma once
// The main menu bar: "Merbit", "Edit", "View" and "Window", with Ctrl in
// place of Command for the key equivalents.
#include <gtk/gtk.h>

#include <functional>

#include "app/platform/linux/owned_widget.hpp"
#include "app/platform/menus.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {

struct MenuActions {
  std::function<void()> openSettings;
  std::function<void()> showLog;
  std::function<void()> openPreviousVersion;
  std::function<void()> quit;
  std::function<void()> undo, redo, cut, copy, paste, selectAll;
  std::function<void()> reload;
  std::function<void()> minimize;
  std::function<void()> close;
  // Before the "Merbit" menu opens.
  std::function<void()> merbitMenuOpens;
};

class MainMenu final : public Menus {
 public:
  explicit MainMenu(MenuActions actions);
  MainMenu(const MainMenu&) = delete;
  MainMenu& operator=(const MainMenu&) = delete;

  void setPreviousItemVisible(bool visible) override;

  GtkWidget* bar() const { return bar_.get(); }
  GtkAccelGroup* accelerators() const { return accelerators_.get(); }
  GtkWidget* previousItem() const { return previousItem_; }
  GtkWidget* merbitMenu() const { return merbitMenu_; }

 private:
  GtkWidget* addItem(GtkWidget* menu, const char* label, std::function<void()>* action,
                     guint key = 0, GdkModifierType modifiers = GdkModifierType(0));

  MenuActions actions_;
  // The bar goes first: its items hold accelerators of the group.
  GObjectPtr<GtkAccelGroup> accelerators_;
  OwnedWidget<GtkWidget> bar_;
  GtkWidget* merbitMenu_ = nullptr;
  GtkWidget* previousItem_ = nullptr;
};

}  // namespace merbit
