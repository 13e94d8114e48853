#include "app/shell/move_dialog.hpp"

#include <filesystem>

namespace merbit {

void askToMoveToApplications(Platform& platform, bool turkish, const std::string& userHome) {
  platform.app.activate();
  const AlertSpec alert{
      turkish ? "Merbit'i önce Uygulamalar klasörüne sürükle, sonra oradan aç."
              : "First drag Merbit into your Applications folder, then open it from there.",
      "",
      {turkish ? "Uygulamalar'ı aç" : "Open Applications", turkish ? "Çık" : "Quit"}};
  if (platform.alerts.runModal(alert) == 0) {
    // Linux has no system-wide Applications folder; the user's own is where
    // app folders go.
    const std::string folder = userHome + "/Applications";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    platform.workspace.openFolder(folder);
  }
}

}  // namespace merbit
