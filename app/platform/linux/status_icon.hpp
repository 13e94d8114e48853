#pragma once
// The status item as a StatusNotifierItem (libayatana-appindicator3): the
// symbolic icon from the app folder (the panel tints it to its theme), else
// the template glyph, else the title "Merbit".
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "app/platform/linux/owned_widget.hpp"
#include "app/platform/linux/status_host_watch.hpp"
#include "app/platform/status_item.hpp"
#include "common/glib_ptr.hpp"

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

// The symbolic icon's theme folder and name, when the icon is there.
inline constexpr const char* kSymbolicIcon = "merbit-status-symbolic";
std::optional<std::string> symbolicIconFolder(const std::string& resourcesDir);

// Adds the folder to the default icon theme's search path unless it is there.
void keepInIconSearchPath(const std::string& folder);

class StatusIcon final : public StatusItem {
 public:
  StatusIcon(std::string resourcesDir, StatusActions actions);
  ~StatusIcon() override;
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void show(bool keepRunningChecked) override;
  void remove() override;
  bool onPanel() const override { return hosts_.hostThere(); }

  bool present() const { return indicator_ != nullptr; }
  // The menu as built last (for tests): labels, and whether the keep
  // running item is checked.
  GtkWidget* menu() const { return menu_.get(); }

 private:
  std::string resourcesDir_;
  StatusActions actions_;
  GObjectPtr<AppIndicator> indicator_;
  OwnedWidget<GtkWidget> menu_;
  StatusHostWatch hosts_;
};

}  // namespace merbit
