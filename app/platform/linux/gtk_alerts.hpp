#pragma once
// Alerts and sheets as GtkMessageDialog: modal, or attached to the window.
#include <gtk/gtk.h>

#include "app/platform/alerts.hpp"

namespace merbit {

class GtkAlerts final : public Alerts {
 public:
  // parent: the window sheets attach to (may be none).
  explicit GtkAlerts(GtkWindow* parent) : parent_(parent) {}
  int runModal(const AlertSpec& alert) override;
  void sheet(const AlertSpec& alert, std::function<void(int)> answer) override;
  // Runs each time an alert or sheet is shown.
  void onShown(std::function<void(const AlertSpec&)> hook) { onShown_ = std::move(hook); }

 private:
  GtkWindow* parent_;
  std::function<void(const AlertSpec&)> onShown_;
};

// The dialog of an alert; its response ids are the button indices.
GtkWidget* alertDialog(GtkWindow* parent, const AlertSpec& alert);

}  // namespace merbit
