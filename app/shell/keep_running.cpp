// Keep running: the login item, the status menu switch and the quit question.
#include "app/shell/keep_running.hpp"

#include "app/server/office_server.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/util/preferred_languages.hpp"
#include "app/util/server_log.hpp"

namespace merbit {

KeepRunning::KeepRunning(const ProcessValues& values, Platform platform,
                         std::shared_ptr<const OfficeSupervisor> office)
    : values_(values), platform_(platform), office_(std::move(office)) {}

bool KeepRunning::turkish() const {
  return speaksTurkish(values_.homeDir, values_.processEnv);
}

void KeepRunning::showStatusItem(bool on) {
  if (on) {
    platform_.statusItem.show(on_);
  } else {
    platform_.statusItem.remove();
  }
}

void KeepRunning::restore(bool on) {
  on_ = on;
  showStatusItem(on);
}

std::string KeepRunning::set(bool on) {
  assertOnMain(platform_.dispatch);
  on_ = on;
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

void KeepRunning::report(const std::shared_ptr<OfficeServer>& to, bool on, const char* where,
                         const std::optional<std::string>& loginItem) {
  nlohmann::json body{{"on", on}, {"where", where}, {"loginItem", nullptr}};
  if (loginItem) body["loginItem"] = *loginItem;
  to->call("POST", "/api/merbit/keep-running", body);
}

void KeepRunning::toggle() {
  const bool on = !on_;
  const std::string word = set(on);
  if (auto current = office_->current()) {
    inBackground(platform_.dispatch, weak_from_this(), [current, on, word](KeepRunning& self) {
      self.report(current, on, "menu_bar", on ? std::optional<std::string>(word) : std::nullopt);
    });
  }
  if (!on && !platform_.window.visible()) platform_.window.bringToFront();
}

bool KeepRunning::shouldQuit() {
  const auto server = office_->current();
  if (!server || !server->running()) return true;
  const auto settings = server->merbitSettings();
  if (!settings) return true;
  const auto ask = settings->find("askOnQuit");
  if (ask == settings->end() || *ask != true) return true;

  const bool tr = turkish();
  // Linux desktops say nothing when an app starts at login, so the question
  // says it itself.
  const AlertSpec question{
      tr ? "Bu gece okumayı bitireceğim. Ofisin çalışmaya devam etsin mi?"
         : "I'll finish reading tonight. Keep your office running?",
      tr ? "Bunu istediğin zaman Merbit'in durum simgesinden ya da Ayarlar'dan kapatabilirsin."
           "\n\nMerbit artık bu bilgisayarda oturum açtığında kendiliğinden başlar. Bu ayar "
           "budur."
         : "You can turn this off any time from Merbit's status icon or in Settings.\n\nMerbit "
           "now starts when you log in to this computer. That is this setting.",
      {tr ? "Evet, çalışmaya devam etsin" : "Yes, keep it running", tr ? "Çık" : "Quit"}};
  const int answer = platform_.alerts.runModal(question);
  // Escape or closing the question is no answer: nothing changes and the
  // app stays open.
  if (answer == kNoAnswer) return false;
  const bool keep = answer == 0;
  std::string word = set(keep);
  while (keep && word == "failed") {
    const AlertSpec retry{
        tr ? "Merbit'i oturum açılışında başlayacak biçimde ayarlayamadım. Bu gece Merbit'i açık "
             "bırak, o zaman okurum."
           : "I couldn't set Merbit to start at login. Leave Merbit open tonight, and I'll read "
             "then.",
        "",
        {tr ? "Tekrar dene" : "Try again", tr ? "Devam et" : "Continue"}};
    if (platform_.alerts.runModal(retry) != 0) break;
    word = set(true);
  }
  // The modal loop ran the main loop: the server asked may have exited or
  // been replaced meanwhile. Only a running current server hears the answer.
  if (auto current = office_->current(); current && current->running()) {
    report(current, keep, "quit_dialog", keep ? std::optional<std::string>(word) : std::nullopt);
  }
  if (keep) {
    keepWindowReachable();
    return false;
  }
  return true;
}

void KeepRunning::windowClosed() {
  if (on_ && !platform_.statusItem.onPanel()) {
    platform_.window.bringToFront();
    keepWindowReachable();
  }
}

// With keep running the window goes out of the way. Where the desktop draws
// status items the item is the way back and the window hides; elsewhere the
// window is minimised, so the window list still leads back to the app, and
// the user is told why once.
void KeepRunning::keepWindowReachable() {
  if (platform_.statusItem.onPanel()) return platform_.window.hide();
  if (toldNoStatusArea_) return platform_.window.minimize();
  toldNoStatusArea_ = true;
  const bool tr = turkish();
  const AlertSpec notice{
      tr ? "Merbit pencere listende çalışmaya devam ediyor."
         : "Merbit keeps running in your window list.",
      tr ? "Bu masaüstü durum simgelerini göstermiyor, bu yüzden Merbit'in penceresi gizlenmek "
           "yerine küçültülür. Merbit'i durdurmak istediğinde menüsünden \"Quit Merbit\" öğesini "
           "seç."
         : "This desktop shows no status icons, so Merbit's window is minimised instead of "
           "hidden. To stop Merbit, choose \"Quit Merbit\" in its menu.",
      {}};
  std::weak_ptr<KeepRunning> weak = weak_from_this();
  platform_.alerts.sheet(notice, [weak](int) {
    if (auto self = weak.lock()) self->platform_.window.minimize();
  });
}

}  // namespace merbit
