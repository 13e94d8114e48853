// Keep running: the login item, the status menu switch and the quit question.
#include "app/server/office_server.hpp"
#include "app/server/server_log.hpp"
#include "app/shell/app_ui.hpp"

namespace merbit {

// Records the state and shows or hides the status item. It then changes the login item, except in
// source mode or when standInBuild is set, where it only logs. The result is "ok" or "failed".
std::string AppUI::setKeepRunning(bool on) {
  keepRunning_ = on;
  showStatusItem(on);
  const std::string state = on ? "on" : "off";
  if (values_.sourceMode()) {
    systemLog("source mode: the login item is left as it is (keep running " + state + ")");
    return "ok";
  }
  if (values_.standInBuild) {
    systemLog("stand-in test build: the login item is left as it is (keep running " + state + ")");
    return "ok";
  }
  auto& item = platform_.loginItem;
  if (on) {
    // Registers only when the item is not enabled yet. Success is judged by enabled() afterwards,
    // so a register that neither throws nor enables still gives "failed".
    if (!item.enabled()) {
      try {
        item.registerItem();
      } catch (const std::exception& error) {
        systemLog(std::string("login item register failed: ") + error.what());
        return "failed";
      }
    }
    return item.enabled() ? "ok" : "failed";
  }
  // Off removes the app's own item even when it no longer matches this copy
  // byte for byte: the user said no to starting at login.
  if (item.present()) {
    try {
      item.unregisterItem();
    } catch (const std::exception& error) {
      systemLog(std::string("login item unregister failed: ") + error.what());
    }
  }
  return "ok";
}

void AppUI::reportKeepRunning(const std::shared_ptr<OfficeServer>& to, bool on, const char* where,
                              const std::optional<std::string>& loginItem) {
  // loginItem stays JSON null unless a word is given.
  nlohmann::json body{{"on", on}, {"where", where}, {"loginItem", nullptr}};
  if (loginItem) body["loginItem"] = *loginItem;
  to->call("POST", "/api/merbit/keep-running", body);
}

void AppUI::toggleKeepRunning() {
  const bool on = !keepRunning_;
  const std::string word = setKeepRunning(on);
  // The change is reported only when there is a server, and the report runs in the background
  // against the server captured now. The word is sent only when turning on.
  if (auto current = server_) {
    std::weak_ptr<AppUI> weak = weak_from_this();
    platform_.dispatch.background([weak, current, on, word] {
      if (auto self = weak.lock()) {
        self->reportKeepRunning(current, on, "menu_bar",
                                on ? std::optional<std::string>(word) : std::nullopt);
      }
    });
  }
  // Turning off while the window is hidden brings it back.
  if (!on && !platform_.window.visible()) openWindow();
}

bool AppUI::applicationShouldTerminate() {
  if (quittingForPrevious_) return true;
  // The question is asked only for a running server whose settings hold askOnQuit exactly true;
  // any missing piece means quit.
  if (!server_ || !server_->running()) return true;
  const auto settings = server_->merbitSettings();
  if (!settings) return true;
  const auto ask = settings->find("askOnQuit");
  if (ask == settings->end() || *ask != true) return true;

  const AlertSpec question{
      "I'll finish reading tonight. Keep your office running?",
      "You can turn this off any time in the menu bar or in Settings.\n\nYour Mac will tell you "
      "that Merbit now starts at login. That is this setting.",
      {"Yes, keep it running", "Quit"}};
  // The first button, index 0, means keep running.
  const bool keep = platform_.alerts.runModal(question) == 0;
  std::string word = setKeepRunning(keep);
  // Keeps offering a retry while setting keep running still fails. Any answer other than the first
  // button leaves the loop with "failed".
  while (keep && word == "failed") {
    const AlertSpec retry{
        "I couldn't set Merbit to start at login. Leave Merbit open tonight, and I'll read then.",
        "",
        {"Try again", "Continue"}};
    if (platform_.alerts.runModal(retry) != 0) break;
    word = setKeepRunning(true);
  }
  // The report carries the last word, so a retry that succeeded is reported as such.
  reportKeepRunning(server_, keep, "quit_dialog",
                    keep ? std::optional<std::string>(word) : std::nullopt);
  if (keep) {
    // Keeping hides the window and cancels the quit.
    platform_.window.hide();
    return false;
  }
  return true;
}

}  // namespace merbit
