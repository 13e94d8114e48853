// Hand-over to a new server, the previous version, start fresh, the setup
// log and second opens.
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "app/recovery/app_lock.hpp"
#include "app/recovery/previous_version.hpp"
#include "app/recovery/setup_log.hpp"
#include "app/recovery/start_fresh.hpp"
#include "app/recovery/swap_helper.hpp"
#include "app/server/office_server.hpp"
#include "app/server/server_path.hpp"
#include "app/shell/app_ui.hpp"
#include "app/util/json_text.hpp"
#include "app/util/records_dir.hpp"
#include "app/util/server_log.hpp"

namespace merbit {

std::optional<std::string> AppUI::previousVersion() const {
  // There is no previous version in source mode, when no previous app path is known or it does not
  // exist, or while a swap is busy in the records folder.
  if (values_.sourceMode()) return std::nullopt;
  const auto previous = previousApp(values_.bundle);
  if (!previous || !std::filesystem::exists(*previous)) return std::nullopt;
  if (swapBusy(recordsDir(values_.homeDir))) return std::nullopt;
  return previous;
}

void AppUI::openPreviousVersion() {
  const auto previous = previousVersion();
  if (!previous) return;
  const AlertSpec question{
      "Open the previous version of Merbit?",
      "Merbit quits and opens the version from before the last update or Go live. The two "
      "versions change places, so you can come back the same way.",
      {"Open It", "Cancel"}};
  // Any answer other than the first button ("Open It") leaves the app as it is.
  if (platform_.alerts.runModal(question) != 0) return;
  const std::string records = recordsDir(values_.homeDir);
  // The request carries this process's id.
  const auto request = swapRequest(values_, records, ::getpid());
  if (!request) {
    // Nothing the person can act on; the app stays as it is.
    systemLog("the previous version did not open: a path in its request is not UTF-8 text");
    return;
  }
  try {
    // A launch that fails throws system_error. It is shown in an alert, and the app keeps running.
    const pid_t helper = launchSwapHelper(values_, records, pathSource_().path, *request);
    systemLog("opening the previous version " + *previous + " (helper pid " +
              std::to_string(helper) + ")");
    // The flag is set before terminate so the quit is marked as one for the previous version.
    quittingForPrevious_ = true;
    terminate();
  } catch (const std::system_error& error) {
    platform_.alerts.runModal(
        AlertSpec{"The previous version did not open: " + error.code().message(), "", {}});
  }
}

void AppUI::handOver(const std::string& url) {
  // The URL is wrapped in a JSON array. If encoding fails, "[]" fails the length check, the script
  // yields false, and the URL is loaded directly.
  const std::string array = platformJson(nlohmann::json::array({url})).value_or("[]");
  const std::string script =
      "(function (a) { var f = window.__merbitOfficeReady; return typeof f === 'function' && "
      "a.length === 1 && f(a[0]) === true; })(" +
      array + ")";
  std::weak_ptr<AppUI> weak = weak_from_this();
  // The answer is true only when the page defines __merbitOfficeReady and it returns exactly true
  // for the URL.
  platform_.web.evaluateIsTrue(script, [weak, url](bool accepted) {
    auto self = weak.lock();
    if (!self) return;
    // A page that does not take the hand-over just loads the new office URL.
    if (!accepted) return self->platform_.web.load(url);
    // Once the page has accepted, after handOverLimit seconds the window loads the URL itself. It
    // does so only if the current server still links to that URL and the window is not on an
    // office page.
    self->platform_.dispatch.mainAfter(self->timings_.handOverLimit, [weak, url] {
      auto again = weak.lock();
      if (!again || !again->server_) return;
      const auto link = again->server_->pageLink();
      if (!link || link->text != url || again->currentUrlIsOffice()) return;
      again->platform_.web.load(url);
    });
  });
}

bool AppUI::isHandOverPage(const std::string& text) const {
  if (!handOverFrom_) return false;
  const auto url = parseUrl(text);
  // True only for a loopback URL whose port equals the port the hand-over came from. With nothing
  // recorded, the answer is always false.
  return url && isLoopbackName(*url) && url->port == handOverFrom_;
}

void AppUI::startOfficeAgain() {
  // Nothing happens without a recorded hand-over origin, or while a restart is already running.
  if (!handOverFrom_ || restarting_) return;
  if (!handingOver_ && server_ && server_->running()) {
    // A running server that is not mid hand-over is reused: its page is handed over instead of
    // restarting it.
    if (const auto link = server_->pageLink()) return handOver(link->text);
  }
  handingOver_ = true;
  restarting_ = true;
  // server_ is cleared first, so exits reported by the old server fail every server_ == server
  // check.
  auto old = std::exchange(server_, nullptr);
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.background([weak, old] {
    // Stopping can block, so it runs on a background thread, and the new start follows on that
    // same thread.
    if (old) old->stop();
    if (auto self = weak.lock()) self->startServer(std::nullopt);
  });
}

void AppUI::confirmStartFresh() {
  if (restarting_) return;
  const bool tr = turkish();
  const AlertSpec question{
      tr ? "Baştan başlansın mı?" : "Start fresh?",
      tr ? "Eski ofisin bir kenara konur, silinmez. Kurulum baştan başlar."
         : "Your old office is set aside, not deleted. The setup starts from the beginning.",
      {tr ? "Baştan başla" : "Start fresh", tr ? "Vazgeç" : "Cancel"}};
  std::weak_ptr<AppUI> weak = weak_from_this();
  // Answer 0 is the first button, "Start fresh"; any other answer leaves the office as it is.
  platform_.alerts.sheet(question, [weak](int answer) {
    auto self = weak.lock();
    if (self && answer == 0) self->startFresh();
  });
}

void AppUI::startFresh() {
  if (restarting_) return;
  restarting_ = true;
  // Raising restartTurn_ drops any delayed restart that failedStart has already scheduled.
  ++restartTurn_;
  restartRule_.reset();
  // The current note is kept so it can be shown again if the office cannot be moved.
  const NoteText remembered = stoppedNote_;
  auto old = std::exchange(server_, nullptr);
  platform_.web.loadHtml(notePage(NoteText::of(NoteText::Kind::starting), false, std::nullopt,
                                  std::nullopt, noteContext(values_.homeDir, values_.processEnv)));
  std::weak_ptr<AppUI> weak = weak_from_this();
  const bool tr = turkish();
  platform_.dispatch.background(
      [weak, old, remembered, tr, home = values_.homeDir, logPath = values_.logPath] {
        if (old) {
          old->stop();
          old->closeLog();
        }
        // The old home is moved aside only after the old server has stopped and closed its log.
        // The result is either the new place or a ShellError.
        const auto result = setHomeAside(home, std::time(nullptr), tr);
        auto self = weak.lock();
        if (!self) return;
        if (const auto* aside = std::get_if<std::string>(&result)) {
          systemLog("Start fresh: the old office is at " + *aside + "; setup starts");
          // The held lock moved aside with the old office; the new home gets
          // its own, or a copy started now would serve it beside this one.
          if (appLockFd() >= 0 && !self->guardNewHome()) return;
          self->startServer(std::nullopt);
          return;
        }
        const std::string message = std::get<ShellError>(result).description();
        appendLog(logPath, "[merbit] Start fresh did not move the office: " + message);
        self->platform_.dispatch.main([weak, remembered, message] {
          auto again = weak.lock();
          if (!again) return;
          // Both flags are cleared so Try again and Start fresh work again. The remembered note
          // comes back with the error under it.
          again->restarting_ = false;
          again->handingOver_ = false;
          again->show(remembered, std::nullopt, message);
        });
      });
}

// Runs on a background thread, right after start fresh made the new home.
bool AppUI::guardNewHome() {
  // This runs on a background thread, right after the new home is made.
  const AppLock lock = takeAppLock(values_.homeDir);
  if (const auto* busy = std::get_if<LockBusy>(&lock)) {
    // Another copy was started in the moment the home was away and now
    // serves the new one: this copy hands over as a second open would.
    std::string line = "[merbit] after start fresh another copy serves the office";
    if (busy->pid) line += " (pid " + std::to_string(*busy->pid) + ")";
    log(line + ". It comes to the front; this copy quits.");
    // The other copy is sent a second open with an empty activation token.
    platform_.secondOpen.post(values_.homeDir, "");
    std::weak_ptr<AppUI> weak = weak_from_this();
    platform_.dispatch.main([weak, pid = busy->pid] {
      auto self = weak.lock();
      if (!self) return;
      self->restarting_ = false;
      if (pid) self->platform_.app.activateProcess(*pid);
      self->terminate();
    });
    return false;
  }
  if (const auto* failed = std::get_if<LockFailed>(&lock)) {
    // A lock that fails to open is only logged: the start goes on without a second-open guard.
    log("[merbit] the app lock did not open (" + failed->message + "): no second-open guard.");
  }
  return true;
}

void AppUI::saveSetupLogAndShow(std::function<void(std::optional<std::string>)> done) {
  // A save that is already running answers nothing at once, and no second save starts.
  if (savingLog_) {
    if (done) done(std::nullopt);
    return;
  }
  savingLog_ = true;
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.background([weak, done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    const auto saved = saveSetupLog(
        SetupLogRun{self->values_, self->pathSource_().path, self->timings_.setupLogLimit});
    self->platform_.dispatch.main([weak, saved, done] {
      auto again = weak.lock();
      if (!again) return;
      again->savingLog_ = false;
      // A saved log is revealed in the file manager before done hears of it.
      if (saved) again->platform_.workspace.revealFile(*saved);
      if (done) done(saved);
    });
  });
}

void AppUI::secondOpen(const std::string& activationToken) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.onMainThread([weak, activationToken] {
    // The token lets the window come to the front for the request that asked for it.
    if (auto self = weak.lock()) self->platform_.window.bringToFrontFor(activationToken);
  });
}

}  // namespace merbit
