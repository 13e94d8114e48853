// Building the app from its parts, launch, the window's note and hand-over.
#include "app/shell/app_ui.hpp"

#include <chrono>
#include <thread>

#include "app/recovery/app_location.hpp"
#include "app/recovery/app_lock.hpp"
#include "app/server/office_server.hpp"
#include "app/shell/access_requests.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/keep_running.hpp"
#include "app/shell/move_dialog.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/shell/page_notifications.hpp"
#include "app/shell/picks.hpp"
#include "app/shell/recovery_actions.hpp"
#include "app/util/json_text.hpp"
#include "app/util/preferred_languages.hpp"
#include "app/util/server_log.hpp"
#include "app/util/user_dirs.hpp"

namespace merbit {

std::shared_ptr<AppUI> AppUI::make(const ProcessValues& values, Platform platform,
                                   AppTimings timings, PathSource pathSource) {
  // The supervisor is made first because keep running, notifications and recovery all take it.
  // Every callback holds the AppUI weakly, so the parts never keep it alive.
  auto ui = std::make_shared<AppUI>(Made{}, values, platform, timings);
  std::weak_ptr<AppUI> weak = ui;
  ui->office_ = std::make_shared<OfficeSupervisor>(
      values, platform.dispatch, timings, std::move(pathSource),
      OfficeEvents{[weak](const NoteText& note) {
                     if (auto self = weak.lock()) self->show(note);
                   },
                   [weak](NoteText::Kind kind) {
                     if (auto self = weak.lock()) self->showProgress(kind);
                   },
                   [weak](const Url& link, std::optional<bool> keepRunning, bool handOver) {
                     if (auto self = weak.lock()) self->pageReady(link, keepRunning, handOver);
                   }});
  ui->keepRunning_ = std::make_shared<KeepRunning>(values, platform, ui->office_);
  ui->picks_ = std::make_shared<Picks>(values, platform, timings.pickChildLimit);
  ui->notifications_ = std::make_shared<PageNotifications>(values, platform, ui->office_);
  ui->recovery_ = std::make_shared<RecoveryActions>(
      values, platform, timings, ui->office_,
      RecoveryScreen{[weak](const NoteText& note, const std::optional<std::string>& problem) {
                       if (auto self = weak.lock()) self->show(note, std::nullopt, problem);
                     },
                     [weak] {
                       const auto self = weak.lock();
                       // Once the AppUI is gone, recovery gets the default stopped note.
                       return self ? self->stoppedNote_ : NoteText::of(NoteText::Kind::stopped);
                     }});
  ui->access_ = std::make_shared<AccessRequests>(values, platform);
  return ui;
}

AppUI::AppUI(Made, const ProcessValues& values, Platform platform, AppTimings timings)
    : values_(values), platform_(platform), timings_(timings) {}

AppUI::~AppUI() = default;

void AppUI::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

bool AppUI::turkish() const {
  return speaksTurkish(values_.homeDir, values_.processEnv);
}

void AppUI::applicationDidFinishLaunching() {
  assertOnMain(platform_.dispatch);
  // Launch order matters. The lock comes first so a second copy quits before it shows anything.
  // The listener comes next, then the move check, then the window; the server starts last.
  const AppLock lock = takeAppLock(values_.homeDir);
  if (const auto* busy = std::get_if<LockBusy>(&lock)) {
    std::string line = "[merbit] a second open: Merbit already runs";
    if (busy->pid) line += " (pid " + std::to_string(*busy->pid) + ")";
    log(line + ". It comes to the front; this copy quits.");
    // handOverToRunningCopy keeps trying for up to secondOpenLimit seconds before this alert is
    // shown.
    if (!handOverToRunningCopy()) {
      // The copy holding the lock does not listen (it hangs, or its
      // listener failed): say so rather than vanish without a window.
      log("[merbit] the running copy did not answer the second open.");
      const bool tr = turkish();
      platform_.alerts.runModal(
          AlertSpec{tr ? "Merbit bu ofis için zaten açık, ama yanıt vermedi."
                       : "Merbit is already open "
                         "for this office, but it "
                         "did not answer.",
                    tr ? "Açık olan Merbit'i kapat, sonra Merbit'i yeniden aç."
                       : "Quit the Merbit that is open, then open Merbit again.",
                    {}});
    }
    // The running copy's process is brought forward whenever its pid is known, even after a failed
    // hand-over.
    if (busy->pid) platform_.app.activateProcess(*busy->pid);
    terminate();
    return;
  }
  if (const auto* failed = std::get_if<LockFailed>(&lock)) {
    // A lock that cannot be opened is only logged: the launch goes on without the second-open
    // guard.
    log("[merbit] the app lock did not open (" + failed->message + "): no second-open guard.");
  }
  std::weak_ptr<AppUI> weak = weak_from_this();
  // Second opens reach this copy through a weak pointer, so a message that arrives after teardown
  // is dropped.
  const bool listening =
      platform_.secondOpen.listen(values_.homeDir, [weak](const std::string& token) {
        if (auto self = weak.lock()) self->secondOpen(token);
      });
  // A copy that must move asks the user, then quits without opening the window or starting the
  // office.
  if (mustMoveToApplications(values_.bundle, values_.userHome,
                             downloadsFolder(values_.processEnv, values_.userHome))) {
    askToMoveToApplications(platform_, prefersTurkish(values_.processEnv), values_.userHome);
    terminate();
    return;
  }
  platform_.menus.setPreviousItemVisible(false);
  showProgress(NoteText::Kind::starting);
  openWindow();
  // The warning comes after the window opens, so there is a window for it to appear on.
  if (!listening) warnSecondOpenUnreachable();
  // The web process that draws the note and the office server both start
  // at launch and, on two cores, the server's start slows the note. The
  // note goes first; the server follows as soon as it is drawn.
  platform_.web.afterDrawn([weak] {
    const auto drawn = weak.lock();
    if (!drawn) return;
    // The office starts off the main thread. If the supervisor is gone by then, the start is
    // skipped.
    inBackground(drawn->platform_.dispatch, std::weak_ptr<OfficeSupervisor>(drawn->office_),
                 [](OfficeSupervisor& office) { office.start(std::nullopt); });
  });
}

// Without the listener a second launch cannot reach this window and would
// only say that Merbit did not answer; the user hears why from this copy.
void AppUI::warnSecondOpenUnreachable() {
  log("[merbit] the second-open listener did not start: opening Merbit again will not bring "
      "this window forward.");
  const bool tr = turkish();
  // The sheet's callback ignores which button was pressed.
  platform_.alerts.sheet(
      AlertSpec{tr ? "Merbit'i yeniden açmak bu pencereyi öne getirmeyecek."
                   : "Opening Merbit again will not bring this window to the front.",
                tr ? "Merbit'in bunun için kullandığı adresi başka bir program tutuyor. Geri "
                     "kalan her şey her zamanki gibi çalışıyor."
                   : "Another program holds the address Merbit uses for this. Everything else "
                     "works as usual.",
                {}},
      [](int) {});
}

bool AppUI::handOverToRunningCopy() {
  // The desktop hands a launched program its activation token (Wayland) or
  // startup id (X11); passed on, it lets the running window come forward
  // instead of a "Merbit is ready" notice.
  std::string token;
  // XDG_ACTIVATION_TOKEN is checked first and the first non-empty value wins. If neither is set,
  // an empty token is posted.
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const auto found = values_.processEnv.find(name);
    if (found != values_.processEnv.end() && !found->second.empty()) {
      token = found->second;
      break;
    }
  }
  // The running copy takes the lock before it listens: one that is still
  // starting gets a moment to do so.
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timings_.secondOpenLimit);
  // Posts at least once, even with a zero limit, and then retries every 100 ms. With the default
  // limit of 2 seconds that is about 20 tries.
  while (!platform_.secondOpen.post(values_.homeDir, token)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool AppUI::applicationShouldHandleReopen(bool hasVisibleWindows) {
  // Reopening with no visible window brings one back; the answer is always true.
  if (!hasVisibleWindows) openWindow();
  return true;
}

bool AppUI::applicationShouldTerminateAfterLastWindowClosed() const {
  // Closing the last window quits the app only when keep running is off.
  return !keepRunning_->on();
}

bool AppUI::applicationShouldTerminate() {
  assertOnMain(platform_.dispatch);
  // Quitting to open the previous version skips the keep-running question.
  if (recovery_->quittingForPrevious()) return true;
  return keepRunning_->shouldQuit();
}

void AppUI::applicationWillTerminate() {
  office_->stop();
}

void AppUI::terminate() {
  platform_.app.terminate();
}

void AppUI::openWindow() {
  platform_.window.bringToFront();
}

void AppUI::show(const NoteText& note, const std::optional<std::string>& line,
                 const std::optional<std::string>& problem) {
  assertOnMain(platform_.dispatch);
  // A shown note ends any hand-over and becomes the note that recovery reads back. showProgress
  // does neither.
  office_->endHandOver();
  stoppedNote_ = note;
  platform_.web.loadHtml(
      notePage(note, true, line, problem, noteContext(values_.homeDir, values_.processEnv)));
}

void AppUI::showProgress(NoteText::Kind kind) {
  platform_.web.loadHtml(notePage(NoteText::of(kind), false, std::nullopt, std::nullopt,
                                  noteContext(values_.homeDir, values_.processEnv)));
}

void AppUI::pageReady(const Url& link, std::optional<bool> keepRunning, bool handOverNow) {
  // Keep running is restored only when the supervisor sent a value.
  if (keepRunning) keepRunning_->restore(*keepRunning);
  if (handOverNow) return handOver(link.text);
  platform_.web.load(link.text);
}

void AppUI::startAgain() {
  office_->replace(OfficeSupervisor::Replacement::again);
}

// The old page takes the new one's link itself when it can (it keeps what
// the person was doing); when it cannot, or does not load it in time, the
// window loads it.
void AppUI::handOver(const std::string& url) {
  // The url reaches the script as a JSON array literal. If encoding fails, "[]" makes the length
  // check fail, so the window loads the url itself.
  const std::string array = platformJson(nlohmann::json::array({url})).value_or("[]");
  // The result is true only when the page defines __merbitOfficeReady and it returns exactly true
  // for the one url.
  const std::string script =
      "(function (a) { var f = window.__merbitOfficeReady; return typeof f === 'function' && "
      "a.length === 1 && f(a[0]) === true; })(" +
      array + ")";
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.web.evaluateIsTrue(script, [weak, url](bool accepted) {
    auto self = weak.lock();
    if (!self) return;
    if (!accepted) return self->platform_.web.load(url);
    // After handOverLimit seconds, the window loads the url itself if the current server still
    // offers that same link and the window is not on the office page yet. A gone server or a
    // changed link means nothing is loaded.
    onMainAfter(self->platform_.dispatch, self->timings_.handOverLimit, weak, [url](AppUI& again) {
      const auto server = again.office_->current();
      if (!server) return;
      const auto link = server->pageLink();
      if (!link || link->text != url || again.currentUrlIsOffice()) return;
      again.platform_.web.load(url);
    });
  });
}

bool AppUI::isHandOverPage(const std::string& url) const {
  return office_->isHandOverPage(url);
}

void AppUI::startOfficeAgain() {
  // Does nothing without a hand-over source or while a restart is under way.
  if (!office_->handOverFrom() || office_->restarting()) return;
  const auto server = office_->current();
  // A running server that is not mid-hand-over and has a link just hands that link to the page. In
  // every other case a hand-over replacement starts.
  if (!office_->handingOver() && server && server->running()) {
    if (const auto link = server->pageLink()) return handOver(link->text);
  }
  office_->replace(OfficeSupervisor::Replacement::handOver);
}

void AppUI::secondOpen(const std::string& activationToken) {
  // The activation token travels with the request so the desktop lets this window come forward.
  nowOrOnMain(platform_.dispatch, weak_from_this(), [activationToken](AppUI& self) {
    self.platform_.window.bringToFrontFor(activationToken);
  });
}

void AppUI::receive(const BridgeMessage& message, Reply reply) {
  assertOnMain(platform_.dispatch);
  std::weak_ptr<AppUI> weak = weak_from_this();
  // Every bridge message is answered through the composed parts. The start-again callback holds
  // the AppUI weakly.
  answerBridgeMessage(
      message,
      BridgeParts{*office_, *keepRunning_, *picks_, *notifications_, *recovery_, *access_,
                  [weak] {
                    if (auto self = weak.lock()) self->startOfficeAgain();
                  }},
      reply);
}

void AppUI::notificationClicked(const std::string& tag) {
  notifications_->clicked(tag);
}

std::string AppUI::setKeepRunning(bool on) {
  return keepRunning_->set(on);
}

void AppUI::toggleKeepRunning() {
  keepRunning_->toggle();
}

void AppUI::windowClosed() {
  keepRunning_->windowClosed();
}

void AppUI::openPreviousVersion() {
  recovery_->openPreviousVersion();
}

void AppUI::confirmStartFresh() {
  recovery_->confirmStartFresh();
}

bool AppUI::keepRunning() const {
  return keepRunning_->on();
}

bool AppUI::handingOver() const {
  return office_->handingOver();
}

std::optional<int> AppUI::handOverFrom() const {
  return office_->handOverFrom();
}

std::shared_ptr<OfficeServer> AppUI::currentServer() const {
  return office_->current();
}

}  // namespace merbit
