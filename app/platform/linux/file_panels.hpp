#pragma once
// Open and save panels, modal on the window: GtkFileChooserNative, except
// for a pick of files and folders together. GTK 3 has no chooser mode that
// accepts both (its open mode steps into a folder instead of choosing it), so
// that pick is a GtkFileChooserDialog with a second button, "Choose Folder",
// that takes the selected items as they are (folders too), or the folder
// shown when nothing is selected.
#include <gtk/gtk.h>

#include "app/platform/panels.hpp"

namespace merbit {

class FilePanels final : public Panels {
 public:
  explicit FilePanels(GtkWindow* parent) : parent_(parent) {}
  // The response of the "Choose Folder" button.
  static constexpr int kChooseFolder = 1;
  void open(const OpenPanelSpec& spec,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SavePanelSpec& spec,
            std::function<void(std::optional<std::string>)> done) override;

 private:
  GtkWindow* parent_;
};

}  // namespace merbit
