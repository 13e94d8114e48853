#pragma once
// The status item as a StatusNotifierItem (libayatana-appindicator3): the
// menu glyph from the app folder, or the title "Merbit" without one.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/platform/linux/gobject_ptr.hpp"
#include "app/platform/linux/owned_widget.hpp"
#include "app/platform/status_item.hpp"

typedef struct _AppIndicator AppIndicator;

namespace merbit {

struct StatusActions {
  std::function<void()> openWindow;
  std::function<void()> tellMerbit;
  std::function<void()> toggleKeepRunning;
  std::function<void()> quit;
};

// The glyph file in the resources folder, when it is there and is an image.
std::optional<std::string> menuGlyph(const std::string& resourcesDir);

class StatusIcon final : public StatusItem {
 public:
  StatusIcon(std::string resourcesDir, StatusActions actions);
  ~StatusIcon() override;
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void show(bool keepRunningChecked) override;
  void remove() override;

  bool present() const { return indicator_ != nullptr; }
  // The menu as built last (for tests): labels, and whether the keep
  // running item is checked.
  GtkWidget* menu() const { return menu_.get(); }

 private:
  std::string resourcesDir_;
  StatusActions actions_;
  GObjectPtr<AppIndicator> indicator_;
  OwnedWidget<GtkWidget> menu_;
};

}  // namespace merbit
