#pragma once
// Opening URLs with the desktop's default program and showing files in the
// file manager (org.freedesktop.FileManager1, else the folder itself).
#include "app/platform/workspace.hpp"

namespace merbit {

class DesktopWorkspace final : public Workspace {
 public:
  bool openUrl(const std::string& url) override;
  // Returns at once; the file manager is asked on the bus meanwhile.
  void revealFile(const std::string& path) override;
  void openFolder(const std::string& path) override;
};

}  // namespace merbit
