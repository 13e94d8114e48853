// The previous version, start fresh and the setup log.
#include "app/shell/recovery_actions.hpp"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include "app/recovery/app_lock.hpp"
#include "app/recovery/previous_version.hpp"
#include "app/recovery/setup_log.hpp"
#include "app/recovery/start_fresh.hpp"
#include "app/recovery/swap_helper.hpp"
#include "app/shell/hops.hpp"
#include "app/shell/office_supervisor.hpp"
#include "app/util/preferred_languages.hpp"
#include "app/util/records_dir.hpp"
#include "app/util/server_log.hpp"

namespace merbit {

// Only references to the ProcessValues are kept, so they must outlive this object; the office
// supervisor is shared with the rest of the app.
RecoveryActions::RecoveryActions(const ProcessValues& values, Platform platform, AppTimings timings,
                                 std::shared_ptr<OfficeSupervisor> office, RecoveryScreen screen)
    : values_(values),
      platform_(platform),
      timings_(timings),
      office_(std::move(office)),
      screen_(std::move(screen)) {}

// The language comes from the home folder and the process environment, and it is read again at
// each call. Start fresh asks this at the moment it shows its question.
bool RecoveryActions::turkish() const {
  return speaksTurkish(values_.homeDir, values_.processEnv);
}

void RecoveryActions::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

// Returns nothing in source mode, when no earlier app folder is recorded, when that folder is gone
// from disk, or while a swap is under way in the records folder. openPreviousVersion checks again
// through here, so a swap that starts between the menu and the click ends the action quietly.
std::optional<std::string> RecoveryActions::previousVersion() const {
  if (values_.sourceMode()) return std::nullopt;
  const auto previous = previousApp(values_.bundle);
  if (!previous || !std::filesystem::exists(*previous)) return std::nullopt;
  if (swapBusy(recordsDir(values_.homeDir))) return std::nullopt;
  return previous;
}

void RecoveryActions::openPreviousVersion() {
  assertOnMain(platform_.dispatch);
  const auto previous = previousVersion();
  if (!previous) return;
  const AlertSpec question{
      "Open the previous version of Merbit?",
      "Merbit quits and opens the version from before the last update or Go live. The two "
      "versions change places, so you can come back the same way.",
      {"Open It", "Cancel"}};
  // runModal returns the index of the chosen button. Only 0, "Open It", goes on; Cancel or any
  // other answer leaves the app as it is.
  if (platform_.alerts.runModal(question) != 0) return;
  const std::string records = recordsDir(values_.homeDir);
  const auto request = swapRequest(values_, records, ::getpid());
  if (!request) {
    // Nothing the person can act on; the app stays as it is.
    systemLog("the previous version did not open: a path in its request is not UTF-8 text");
    return;
  }
  // launchSwapHelper can throw std::system_error. In that case the app does not quit and the alert
  // names the system error.
  try {
    const pid_t helper = launchSwapHelper(values_, records, office_->pathSource()().path, *request);
    systemLog("opening the previous version " + *previous + " (helper pid " +
              std::to_string(helper) + ")");
    // The flag is set before terminate, so quittingForPrevious() already reads true while the app
    // winds down and no further question is asked.
    quittingForPrevious_ = true;
    platform_.app.terminate();
  } catch (const std::system_error& error) {
    platform_.alerts.runModal(
        AlertSpec{"The previous version did not open: " + error.code().message(), "", {}});
  }
}

void RecoveryActions::confirmStartFresh() {
  // A restart that is already under way wins. The question is not shown, and startFresh checks the
  // same thing again.
  if (office_->restarting()) return;
  const bool tr = turkish();
  const AlertSpec question{
      tr ? "Baştan başlansın mı?" : "Start fresh?",
      tr ? "Eski ofisin bir kenara konur, silinmez. Kurulum baştan başlar."
         : "Your old office is set aside, not deleted. The setup starts from the beginning.",
      {tr ? "Baştan başla" : "Start fresh", tr ? "Vazgeç" : "Cancel"}};
  // The sheet answers later, so the callback holds only a weak pointer. If this object is gone by
  // then, nothing runs; answer 0 is "Start fresh".
  std::weak_ptr<RecoveryActions> weak = weak_from_this();
  platform_.alerts.sheet(question, [weak](int answer) {
    auto self = weak.lock();
    if (self && answer == 0) self->startFresh();
  });
}

void RecoveryActions::startFresh() {
  assertOnMain(platform_.dispatch);
  if (office_->restarting()) return;
  // The note on screen now is kept so that a failed move can show it again, with the error beneath
  // it.
  const NoteText remembered = screen_.shownNote();
  std::weak_ptr<RecoveryActions> weak = weak_from_this();
  const bool tr = turkish();
  // Runs in the background once the old server stopped and closed its log.
  auto setAside = [weak, remembered, tr, home = values_.homeDir, logPath = values_.logPath] {
    // The result holds either the path the old home was moved to, or a ShellError.
    const auto result = setHomeAside(home, std::time(nullptr), tr);
    auto self = weak.lock();
    if (!self) return false;
    if (const auto* aside = std::get_if<std::string>(&result)) {
      systemLog("Start fresh: the old office is at " + *aside + "; setup starts");
      // The held lock moved aside with the old office; the new home gets
      // its own, or a copy started now would serve it beside this one.
      return appLockFd() < 0 || self->guardNewHome();
    }
    const std::string message = std::get<ShellError>(result).description();
    appendLog(logPath, "[merbit] Start fresh did not move the office: " + message);
    // The note is redrawn on the main thread and only while this object still exists.
    onMain(self->platform_.dispatch, weak, [remembered, message](RecoveryActions& again) {
      again.screen_.show(remembered, message);
    });
    return false;
  };
  office_->replace(OfficeSupervisor::Replacement::fresh, setAside);
}

// Runs on a background thread, right after start fresh made the new home.
bool RecoveryActions::guardNewHome() {
  // takeAppLock gives LockBusy, LockFailed, or a lock that is now held. Only LockBusy makes this
  // copy give way.
  const AppLock lock = takeAppLock(values_.homeDir);
  if (const auto* busy = std::get_if<LockBusy>(&lock)) {
    // Another copy was started in the moment the home was away and now
    // serves the new one: this copy hands over as a second open would.
    std::string line = "[merbit] after start fresh another copy serves the office";
    if (busy->pid) line += " (pid " + std::to_string(*busy->pid) + ")";
    log(line + ". It comes to the front; this copy quits.");
    // The home is posted the way a second open would post it. Activating the other process and
    // terminating then happen on the main thread. Returning false tells start fresh not to go on.
    platform_.secondOpen.post(values_.homeDir, "");
    onMain(platform_.dispatch, weak_from_this(), [pid = busy->pid](RecoveryActions& self) {
      if (pid) self.platform_.app.activateProcess(*pid);
      self.platform_.app.terminate();
    });
    return false;
  }
  if (const auto* failed = std::get_if<LockFailed>(&lock)) {
    // A lock that failed to open is only logged. Setup still continues, just with no second-open
    // guard.
    log("[merbit] the app lock did not open (" + failed->message + "): no second-open guard.");
  }
  return true;
}

void RecoveryActions::saveSetupLogAndShow(std::function<void(std::optional<std::string>)> done) {
  assertOnMain(platform_.dispatch);
  // While a save runs, a second call gets done(nothing) at once rather than starting another save.
  if (savingLog_) {
    if (done) done(std::nullopt);
    return;
  }
  savingLog_ = true;
  // The log is written off the main thread. savingLog_ is cleared and the file revealed back on
  // the main thread, and only a saved file is revealed.
  inBackground(platform_.dispatch, weak_from_this(), [done](RecoveryActions& self) {
    const auto saved = saveSetupLog(
        SetupLogRun{self.values_, self.office_->pathSource()().path, self.timings_.setupLogLimit});
    onMain(self.platform_.dispatch, self.weak_from_this(), [saved, done](RecoveryActions& again) {
      again.savingLog_ = false;
      if (saved) again.platform_.workspace.revealFile(*saved);
      if (done) done(saved);
    });
  });
}

}  // namespace merbit
