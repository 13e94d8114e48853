#pragma once
// Open and save panels as GtkFileChooserNative, modal on the window.
#include <gtk/gtk.h>

#include "app/platform/panels.hpp"

namespace merbit {

class FilePanels final : public Panels {
 public:
  explicit FilePanels(GtkWindow* parent) : parent_(parent) {}
  void open(const OpenPanelSpec& spec,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SavePanelSpec& spec,
            std::function<void(std::optional<std::string>)> done) override;

 private:
  GtkWindow* parent_;
};

}  // namespace merbit
