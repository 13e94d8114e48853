// Launch, starting the office, its exits and the restart budget.
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/platform/dispatch.hpp"
#include "app/recovery/app_location.hpp"
#include "app/recovery/app_lock.hpp"
#include "app/server/office_server.hpp"
#include "app/server/port_choice.hpp"
#include "app/server/ready_deadline.hpp"
#include "app/shell/app_ui.hpp"
#include "app/shell/move_dialog.hpp"
#include "app/util/preferred_languages.hpp"
#include "app/util/server_log.hpp"
#include "app/util/user_dirs.hpp"

namespace merbit {

// Without a given path source, the default computes serverPath from the values passed in.
AppUI::AppUI(const ProcessValues& values, Platform platform, AppTimings timings,
             PathSource pathSource)
    : values_(values),
      platform_(platform),
      timings_(timings),
      pathSource_(pathSource ? std::move(pathSource)
                             : PathSource([&values] { return serverPath(values); })) {
  // The restart rule takes its wait from the timings.
  restartRule_.wait = timings.restartWait;
}

AppUI::~AppUI() = default;

void AppUI::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

bool AppUI::turkish() const {
  return speaksTurkish(values_.homeDir, values_.processEnv);
}

void AppUI::applicationDidFinishLaunching() {
  // Order matters here: the lock comes first, then the second-open listener, the move check, the
  // note and the window. The server starts last.
  const AppLock lock = takeAppLock(values_.homeDir);
  if (const auto* busy = std::get_if<LockBusy>(&lock)) {
    std::string line = "[merbit] a second open: Merbit already runs";
    if (busy->pid) line += " (pid " + std::to_string(*busy->pid) + ")";
    log(line + ". It comes to the front; this copy quits.");
    // If no running copy answers, a modal says so, so the launch does not end without a window.
    // The other copy is still activated and this one quits.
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
    if (busy->pid) platform_.app.activateProcess(*busy->pid);
    terminate();
    return;
  }
  if (const auto* failed = std::get_if<LockFailed>(&lock)) {
    log("[merbit] the app lock did not open (" + failed->message + "): no second-open guard.");
  }
  std::weak_ptr<AppUI> weak = weak_from_this();
  // The listener is registered only after this copy holds the lock, or failed to take it.
  platform_.secondOpen.listen(values_.homeDir, [weak](const std::string& token) {
    if (auto self = weak.lock()) self->secondOpen(token);
  });
  if (mustMoveToApplications(values_.bundle, values_.userHome,
                             downloadsFolder(values_.processEnv, values_.userHome))) {
    // A copy that must be moved first asks the person and quits without starting a server.
    askToMoveToApplications(platform_, prefersTurkish(values_.processEnv), values_.userHome);
    terminate();
    return;
  }
  platform_.menus.setPreviousItemVisible(false);
  platform_.web.loadHtml(notePage(NoteText::of(NoteText::Kind::starting), false, std::nullopt,
                                  std::nullopt, noteContext(values_.homeDir, values_.processEnv)));
  openWindow();
  // The web process that draws the note and the office server both start
  // at launch and, on two cores, the server's start slows the note. The
  // note goes first; the server follows as soon as it is drawn.
  platform_.web.afterDrawn([weak] {
    const auto drawn = weak.lock();
    if (!drawn) return;
    drawn->platform_.dispatch.background([weak] {
      if (auto self = weak.lock()) self->startServer(std::nullopt);
    });
  });
}

bool AppUI::handOverToRunningCopy() {
  // The desktop hands a launched program its activation token (Wayland) or
  // startup id (X11); passed on, it lets the running window come forward
  // instead of a "Merbit is ready" notice.
  std::string token;
  // The first non-empty variable wins: the Wayland token is checked before the X11 startup id.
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
  // The post is retried every 100 ms until secondOpenLimit seconds have passed. A limit of 2 gives
  // about 21 tries before the answer is false.
  while (!platform_.secondOpen.post(values_.homeDir, token)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool AppUI::applicationShouldHandleReopen(bool hasVisibleWindows) {
  // A reopen brings the window forward only when none is visible, and it is always accepted.
  if (!hasVisibleWindows) openWindow();
  return true;
}

void AppUI::applicationWillTerminate() {
  // The current server is stopped as the app terminates.
  if (server_) server_->stop();
}

void AppUI::terminate() {
  platform_.app.terminate();
}

void AppUI::openWindow() {
  platform_.window.bringToFront();
}

void AppUI::show(const NoteText& note, const std::optional<std::string>& line,
                 const std::optional<std::string>& problem) {
  // Showing a note ends any hand-over. It also records the note in stoppedNote_, which Start fresh
  // and a failed log save show again.
  handingOver_ = false;
  stoppedNote_ = note;
  platform_.web.loadHtml(
      notePage(note, true, line, problem, noteContext(values_.homeDir, values_.processEnv)));
}

// Runs on a background thread.
void AppUI::startServer(std::optional<std::string> note) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  auto& dispatch = platform_.dispatch;
  // A test page value means no server is started. Only a URL that testPageURL accepts with a port
  // is loaded.
  if (values_.testPageValue) {
    const auto url = testPageURL(*values_.testPageValue);
    if (url && url->port) {
      systemLog("source mode test page " + url->host.value_or("") + ":" +
                std::to_string(*url->port) + ": no server started");
      dispatch.main([weak, url = *url] {
        auto self = weak.lock();
        if (!self) return;
        // server_ becomes a test-port server so office-URL checks keep working.
        self->server_ = OfficeServer::forTestPort(self->values_, *url.port);
        self->platform_.web.load(url.text);
      });
    } else {
      const std::string refusal =
          "MERBIT_PAGE_URL refused: only http://127.0.0.1:<port> or http://localhost:<port>";
      log("[merbit] " + refusal);
      systemLog(refusal);
      dispatch.main([weak] {
        if (auto self = weak.lock()) self->show(NoteText::of(NoteText::Kind::notStarted));
      });
    }
    return;
  }

  std::shared_ptr<OfficeServer> started;
  try {
    // A construction error goes to startFailed along with the note.
    started = OfficeServer::make(values_, pathSource_);
  } catch (...) {
    startFailed(std::current_exception(), note);
    return;
  }
  std::weak_ptr<OfficeServer> which = started;
  // live and port are taken now and passed to serverExited when the server ends.
  const bool live = started->live();
  const int port = started->port();
  started->setOnExit([weak, which, live, port](int32_t code, Termination reason) {
    if (auto self = weak.lock()) self->serverExited(which, ExitStatus{code, reason}, live, port);
  });
  started->setOnUpgrading([weak, which] {
    if (auto self = weak.lock()) self->serverUpgrading(which);
  });
  // The server becomes current before it starts, so its exit is never lost.
  std::promise<void> registered;
  // server_ is set on the main thread while this thread waits. The by-reference capture holds only
  // because the wait ends before this function leaves.
  dispatch.onMainThread([&] {
    server_ = started;
    // Clearing restarting_ lets Try again and Start fresh act again.
    restarting_ = false;
    registered.set_value();
  });
  registered.get_future().wait();

  try {
    started->start(note);
  } catch (...) {
    startFailed(std::current_exception(), note);
    return;
  }
  // The first wait uses firstReady; the page opens only if the server then gives a link.
  if (started->waitUntilReady(timings_.firstReady)) {
    if (auto link = started->pageLink()) return openPage(started, *link);
  }
  // A server that exited during the wait is left to serverExited.
  if (!started->running()) return;
  // The no-answer note is shown only if this server is still the current one.
  dispatch.main([weak, which] {
    auto self = weak.lock();
    auto server = which.lock();
    if (self && server && self->server_ == server)
      self->show(NoteText::of(NoteText::Kind::noAnswer));
  });
  // Waiting goes on in laterReady slices while the server runs, ending when it gives a link or
  // exits.
  while (started->running()) {
    if (started->waitUntilReady(timings_.laterReady)) {
      if (auto link = started->pageLink()) {
        log("[merbit] the office answered late: the window opens it.");
        return openPage(started, *link);
      }
    }
  }
}

// A note is present only when failedStart restarted the server, so those failures count against
// the restart budget. A first start shows its note at once.
void AppUI::startFailed(const std::exception_ptr& error, const std::optional<std::string>& note) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.onMainThread([weak, error, note] {
    auto self = weak.lock();
    if (!self) return;
    self->restarting_ = false;
    try {
      std::rethrow_exception(error);
    } catch (const PortError& port) {
      // A bad port is not retried: only the bad-port note is shown.
      if (port.kind() == PortError::Kind::bad) {
        self->log("[merbit] " + port.description());
        self->show(NoteText::of(NoteText::Kind::badPort));
      } else if (note) {
        self->failedStart(port.description(), NoteText::portTakenNote(port.port()));
      } else {
        self->log("[merbit] " + port.description());
        self->show(NoteText::portTakenNote(port.port()));
      }
    } catch (const std::exception& other) {
      if (note) {
        self->failedStart(std::string("the start failed: ") + other.what(),
                          NoteText::of(NoteText::Kind::notStarted));
      } else {
        // The note sends the user to the log, so the reason goes there.
        self->log(std::string("[merbit] the office could not start: ") + other.what());
        self->show(NoteText::of(NoteText::Kind::notStarted));
      }
    }
  });
}

// Runs on a background thread.
void AppUI::openPage(const std::shared_ptr<OfficeServer>& started, const Url& link) {
  // keepRunning is wanted only when both its on and asked are true. For example, {"on": true,
  // "asked": false} gives false.
  bool wanted = false;
  if (const auto settings = started->merbitSettings()) {
    const auto keep = settings->find("keepRunning");
    if (keep != settings->end() && keep->is_object()) {
      const auto on = keep->find("on");
      const auto asked = keep->find("asked");
      wanted = on != keep->end() && *on == true && asked != keep->end() && *asked == true;
    }
  }
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.main([weak, started, link, wanted] {
    auto self = weak.lock();
    if (!self) return;
    // A server that has been replaced by the time it is ready is stopped in the background, and
    // the window is left alone.
    if (self->server_ != started) {
      self->platform_.dispatch.background([started] { started->stop(); });
      return;
    }
    self->keepRunning_ = wanted;
    self->showStatusItem(wanted);
    // During a hand-over the new page goes through handOver; otherwise it is loaded directly.
    if (self->handingOver_) {
      self->handingOver_ = false;
      self->handOver(link.text);
    } else {
      self->platform_.web.load(link.text);
    }
  });
}

// Runs on the server's reaper thread.
void AppUI::serverExited(const std::weak_ptr<OfficeServer>& which, ExitStatus status, bool live,
                         int port) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  auto& dispatch = platform_.dispatch;
  // afterExit decides from the exit code, the reason and live what follows the exit.
  switch (afterExit(status.code, status.reason, live)) {
    case AfterExit::handOver:
      dispatch.onMainThread([weak, which, port] {
        auto self = weak.lock();
        auto server = which.lock();
        // Only the current server may hand over: an old one that asks late
        // (after a restart or start fresh replaced it) would start a second.
        if (!self || !server || self->server_ != server) return;
        self->handingOver_ = true;
        self->handOverFrom_ = port;
        // The next server starts with handingOver_ set, so openPage hands its page over.
        self->platform_.dispatch.background([weak] {
          if (auto again = weak.lock()) again->startServer(std::nullopt);
        });
      });
      return;
    case AfterExit::updateFailed:
      // The loop polls upgradeFailure every 100 ms until upgradeReasonWait seconds of uptime have
      // passed. It stops early once the server is released.
      dispatch.background([weak, which, limit = timings_.upgradeReasonWait] {
        std::string reason;
        const double until = systemUptime() + limit;
        for (;;) {
          auto server = which.lock();
          if (!server) break;
          if (auto given = server->upgradeFailure()) {
            reason = *given;
            break;
          }
          if (systemUptime() >= until) break;
          // The server is released before each sleep so the poll does not keep it alive.
          server.reset();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        auto self = weak.lock();
        if (!self) return;
        self->platform_.dispatch.main([weak, which, reason] {
          auto again = weak.lock();
          auto server = which.lock();
          if (!again || !server || again->server_ != server) return;
          again->log("[merbit] the office update did not finish: no restart. Try again starts it.");
          again->show(NoteText::updateFailedNote(reason));
        });
      });
      return;
    case AfterExit::restart:
      dispatch.onMainThread([weak, which, status] {
        auto self = weak.lock();
        auto server = which.lock();
        if (self && server && self->server_ == server) {
          // A restart-type exit goes through failedStart, which spends the restart budget.
          self->failedStart(exitWords(status.code, status.reason),
                            NoteText::of(NoteText::Kind::stopped));
        }
      });
      return;
    case AfterExit::stopped:
      dispatch.onMainThread([weak, which, status] {
        auto self = weak.lock();
        auto server = which.lock();
        if (self && server && self->server_ == server) {
          // The note says the log has the reason; a runtime that crashed
          // leaves none of its own there.
          self->log("[merbit] the office stopped (" + exitWords(status.code, status.reason) +
                    ") before it was set up. Try again starts it.");
          self->show(NoteText::of(NoteText::Kind::stopped));
        }
      });
      return;
  }
}

void AppUI::serverUpgrading(const std::weak_ptr<OfficeServer>& which) {
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.onMainThread([weak, which] {
    auto self = weak.lock();
    auto server = which.lock();
    if (!self || !server || self->server_ != server || self->handingOver_) return;
    self->platform_.web.loadHtml(
        notePage(NoteText::of(NoteText::Kind::updating), false, std::nullopt, std::nullopt,
                 noteContext(self->values_.homeDir, self->values_.processEnv)));
  });
}

// failed gives the wait before the next restart, or nothing once the budget is spent.
void AppUI::failedStart(const std::string& words, const NoteText& giveUp) {
  const auto wait = restartRule_.failed(systemUptime());
  if (!wait) {
    // window is divided by 60 to print minutes: a window of 600 is printed as "10 minutes".
    log("[merbit] the office stopped (" + words + "). " + std::to_string(restartRule_.limit) +
        " failed starts in " + std::to_string(static_cast<long long>(restartRule_.window / 60)) +
        " minutes: no more restarts. Try again starts it.");
    show(giveUp);
    return;
  }
  const std::string line = "[merbit] restart " + std::to_string(restartRule_.failures.size()) +
                           " of " + std::to_string(restartRule_.limit - 1) +
                           ": the office stopped (" + words + "); started again after " +
                           std::to_string(static_cast<long long>(*wait)) + " s.";
  // Each scheduled restart takes a new turn number.
  const long long turn = ++restartTurn_;
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.mainAfter(*wait, [weak, turn, line] {
    auto self = weak.lock();
    // A later failure, Try again or Start fresh raises restartTurn_, which drops this restart.
    if (!self || self->restartTurn_ != turn) return;
    self->platform_.dispatch.background([weak, line] {
      if (auto again = weak.lock()) again->startServer(line);
    });
  });
}

void AppUI::startAgain() {
  // Try again resets the restart budget and drops pending restarts. It keeps the home and starts a
  // new server after the old one stops.
  if (restarting_) return;
  restarting_ = true;
  ++restartTurn_;
  restartRule_.reset();
  auto old = std::exchange(server_, nullptr);
  platform_.web.loadHtml(notePage(NoteText::of(NoteText::Kind::starting), false, std::nullopt,
                                  std::nullopt, noteContext(values_.homeDir, values_.processEnv)));
  std::weak_ptr<AppUI> weak = weak_from_this();
  platform_.dispatch.background([weak, old] {
    if (old) old->stop();
    if (auto self = weak.lock()) self->startServer(std::nullopt);
  });
}

}  // namespace merbit
