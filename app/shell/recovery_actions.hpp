#pragma once
// The ways back when the office is in trouble: the previous version of the
// app, start fresh (the office home set aside) and the setup log.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/server/note_page.hpp"
#include "app/shell/app_timings.hpp"
#include "app/util/process_values.hpp"

namespace merbit {

class OfficeSupervisor;

// What the recovery actions need of the window's note.
struct RecoveryScreen {
  // Shows a note with its actions and, under it, a problem.
  std::function<void(const NoteText&, const std::optional<std::string>& problem)> show;
  // The note shown last.
  std::function<NoteText()> shownNote;
};

class RecoveryActions : public std::enable_shared_from_this<RecoveryActions> {
 public:
  RecoveryActions(const ProcessValues& values, Platform platform, AppTimings timings,
                  std::shared_ptr<OfficeSupervisor> office, RecoveryScreen screen);

  // The app folder the last update or Go live replaced, while it can open.
  std::optional<std::string> previousVersion() const;
  // Asks, then quits for the previous version.
  void openPreviousVersion();
  // True once the app quits for the previous version: nothing more is asked.
  bool quittingForPrevious() const { return quittingForPrevious_; }
  void confirmStartFresh();
  void startFresh();
  bool savingLog() const { return savingLog_; }
  // Writes the setup log and shows it in the file manager; done(file) or
  // done(nothing) when it could not be saved or a save runs already.
  void saveSetupLogAndShow(std::function<void(std::optional<std::string>)> done);

 private:
  bool guardNewHome();
  bool turkish() const;
  void log(const std::string& text) const;

  const ProcessValues& values_;
  Platform platform_;
  AppTimings timings_;
  std::shared_ptr<OfficeSupervisor> office_;
  RecoveryScreen screen_;
  bool savingLog_ = false;
  bool quittingForPrevious_ = false;
};

}  // namespace merbit
