#pragma once
// The office supervisor: starts the office server, waits for its page,
// reads its exits and keeps the restart budget. It owns the current server;
// everything it wants shown goes out through OfficeEvents.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/dispatch.hpp"
#include "app/platform/web_view.hpp"
#include "app/server/note_page.hpp"
#include "app/server/restart_rule.hpp"
#include "app/server/server_path.hpp"
#include "app/shell/app_timings.hpp"
#include "app/util/child_process.hpp"
#include "app/util/process_values.hpp"
#include "app/util/url.hpp"

namespace merbit {

class OfficeServer;

struct OfficeEvents {
  // A note with its actions: the office does not run.
  std::function<void(const NoteText&)> showNote;
  // A note without actions while the office starts or updates.
  std::function<void(NoteText::Kind)> showProgress;
  // The current server's page answers. keepRunning is the office's stored
  // choice (none for a test page); handOver says the page shown asked to be
  // handed over to the new one.
  std::function<void(const Url& link, std::optional<bool> keepRunning, bool handOver)> pageReady;
};

class OfficeSupervisor : public std::enable_shared_from_this<OfficeSupervisor> {
 public:
  using PathSource = std::function<ServerPath()>;

  OfficeSupervisor(const ProcessValues& values, Dispatch& dispatch, AppTimings timings,
                   PathSource pathSource, OfficeEvents events);
  ~OfficeSupervisor();

  // Runs on a background thread: starts a server, makes it current and
  // waits for its page. note is the restart line the server's log begins with.
  void start(std::optional<std::string> note);

  enum class Replacement {
    again,     // the user asked to start again: a new restart budget
    handOver,  // the old page asked for a new server to hand over to
    fresh,     // start fresh: between moves the office home aside
  };
  // Main thread: stops the current server and starts a new one, unless a
  // replacement is already under way. between runs in the background once
  // the old server stopped and closed its log; false from it starts nothing.
  void replace(Replacement how, std::function<bool()> between = {});
  // Main thread, when the app quits.
  void stop();

  std::shared_ptr<OfficeServer> current() const { return server_; }
  const PathSource& pathSource() const { return pathSource_; }
  bool isOffice(const std::string& url) const;
  bool restarting() const { return restarting_; }
  bool handingOver() const { return handingOver_; }
  void endHandOver() { handingOver_ = false; }
  // The port of the server that handed over, while its page may still show.
  std::optional<int> handOverFrom() const { return handOverFrom_; }
  void forgetHandOverFrom() { handOverFrom_.reset(); }
  bool isHandOverPage(const std::string& url) const;

 private:
  void startTestPage();
  void startFailed(const std::exception_ptr& error, const std::optional<std::string>& note);
  void waitForPage(const std::shared_ptr<OfficeServer>& started);
  void openPage(const std::shared_ptr<OfficeServer>& started, const Url& link);
  void failedStart(const std::string& words, const NoteText& giveUp);
  void startInBackground(std::optional<std::string> note);

  // The exit rules, one per answer of afterExit; each runs on the server's
  // reaper thread.
  void exited(const std::weak_ptr<OfficeServer>& which, ExitStatus status, bool live, int port);
  void handOverAfter(const std::weak_ptr<OfficeServer>& which, int port);
  void reportUpdateFailure(const std::weak_ptr<OfficeServer>& which);
  void restartAfter(const std::weak_ptr<OfficeServer>& which, ExitStatus status);
  void reportStopped(const std::weak_ptr<OfficeServer>& which, ExitStatus status);
  void upgrading(const std::weak_ptr<OfficeServer>& which);

  // Runs work on the main thread if which is still the current server: an
  // old server that reports late (after a restart or start fresh replaced
  // it) changes nothing.
  template <class Work>
  void ifStillCurrent(const std::weak_ptr<OfficeServer>& which, Work work);

  void log(const std::string& text) const;

  const ProcessValues& values_;
  Dispatch& dispatch_;
  AppTimings timings_;
  PathSource pathSource_;
  OfficeEvents events_;
  std::shared_ptr<OfficeServer> server_;
  RestartRule restartRule_;
  long long restartTurn_ = 0;
  bool restarting_ = false;
  bool handingOver_ = false;
  std::optional<int> handOverFrom_;
};

// True when the web view shows a page of the current office.
bool showsOffice(const WebView& web, const OfficeSupervisor& office);

}  // namespace merbit
