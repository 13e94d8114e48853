// Starting the office, its exits and the restart budget.
#include "app/shell/office_supervisor.hpp"

#include <chrono>
#include <future>
#include <thread>

#include "app/server/office_server.hpp"
#include "app/server/port_choice.hpp"
#include "app/server/ready_deadline.hpp"
#include "app/shell/hops.hpp"
#include "app/util/server_log.hpp"

namespace merbit {

OfficeSupervisor::OfficeSupervisor(const ProcessValues& values, Dispatch& dispatch,
                                   AppTimings timings, PathSource pathSource, OfficeEvents events)
    : values_(values),
      dispatch_(dispatch),
      timings_(timings),
      pathSource_(pathSource ? std::move(pathSource)
                             : PathSource([&values] { return serverPath(values); })),
      events_(std::move(events)) {
  restartRule_.wait = timings.restartWait;
}

OfficeSupervisor::~OfficeSupervisor() = default;

void OfficeSupervisor::log(const std::string& text) const {
  appendLog(values_.logPath, text);
}

bool OfficeSupervisor::isOffice(const std::string& url) const {
  if (!server_) return false;
  const auto parsed = parseUrl(url);
  return parsed && server_->isOffice(*parsed);
}

bool OfficeSupervisor::isHandOverPage(const std::string& text) const {
  if (!handOverFrom_) return false;
  const auto url = parseUrl(text);
  return url && isLoopbackName(*url) && url->port == handOverFrom_;
}

bool showsOffice(const WebView& web, const OfficeSupervisor& office) {
  const auto current = web.currentUrl();
  return current && office.isOffice(*current);
}

void OfficeSupervisor::stop() {
  if (server_) server_->stop();
}

void OfficeSupervisor::startInBackground(std::optional<std::string> note) {
  inBackground(dispatch_, weak_from_this(), [note](OfficeSupervisor& self) { self.start(note); });
}

void OfficeSupervisor::startTestPage() {
  const auto url = testPageURL(*values_.testPageValue);
  if (url && url->port) {
    systemLog("source mode test page " + url->host.value_or("") + ":" + std::to_string(*url->port) +
              ": no server started");
    onMain(dispatch_, weak_from_this(), [url = *url](OfficeSupervisor& self) {
      self.server_ = OfficeServer::forTestPort(self.values_, *url.port);
      self.events_.pageReady(url, std::nullopt, false);
    });
    return;
  }
  const std::string refusal =
      "MERBIT_PAGE_URL refused: only http://127.0.0.1:<port> or http://localhost:<port>";
  log("[merbit] " + refusal);
  systemLog(refusal);
  onMain(dispatch_, weak_from_this(), [](OfficeSupervisor& self) {
    self.events_.showNote(NoteText::of(NoteText::Kind::notStarted));
  });
}

// Runs on a background thread.
void OfficeSupervisor::start(std::optional<std::string> note) {
  if (values_.testPageValue) return startTestPage();

  std::shared_ptr<OfficeServer> started;
  try {
    started = OfficeServer::make(values_, pathSource_);
  } catch (...) {
    return startFailed(std::current_exception(), note);
  }
  std::weak_ptr<OfficeSupervisor> weak = weak_from_this();
  std::weak_ptr<OfficeServer> which = started;
  const bool live = started->live();
  const int port = started->port();
  started->setOnExit([weak, which, live, port](int32_t code, Termination reason) {
    if (auto self = weak.lock()) self->exited(which, ExitStatus{code, reason}, live, port);
  });
  started->setOnUpgrading([weak, which] {
    if (auto self = weak.lock()) self->upgrading(which);
  });
  // The server becomes current before it starts, so its exit is never lost.
  std::promise<void> registered;
  dispatch_.onMainThread([&] {
    server_ = started;
    restarting_ = false;
    registered.set_value();
  });
  registered.get_future().wait();

  try {
    started->start(note);
  } catch (...) {
    return startFailed(std::current_exception(), note);
  }
  waitForPage(started);
}

// Runs on a background thread.
void OfficeSupervisor::waitForPage(const std::shared_ptr<OfficeServer>& started) {
  if (started->waitUntilReady(timings_.firstReady)) {
    if (auto link = started->pageLink()) return openPage(started, *link);
  }
  // Checked on the main thread: an exit handled there first has shown its
  // own note, which this one must not cover.
  ifStillCurrent(started, [](OfficeSupervisor& self) {
    if (self.server_->running()) self.events_.showNote(NoteText::of(NoteText::Kind::noAnswer));
  });
  while (started->running()) {
    if (started->waitUntilReady(timings_.laterReady)) {
      if (auto link = started->pageLink()) {
        log("[merbit] the office answered late: the window opens it.");
        return openPage(started, *link);
      }
    }
  }
}

namespace {

// How a start failed, as plain values: the exception object stays on the
// thread that caught it (its shared count is invisible to the thread checker
// and its text may be shared with copies).
struct StartFailure {
  std::optional<PortError::Kind> port;
  int portNumber = 0;
  std::string text;
};

StartFailure startFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const PortError& port) {
    return {port.kind(), port.port(), port.description()};
  } catch (const std::exception& other) {
    return {std::nullopt, 0, other.what()};
  } catch (...) {
    return {std::nullopt, 0, "an unknown failure"};
  }
}

}  // namespace

void OfficeSupervisor::startFailed(const std::exception_ptr& error,
                                   const std::optional<std::string>& note) {
  nowOrOnMain(dispatch_, weak_from_this(),
              [failure = startFailure(error), note](OfficeSupervisor& self) {
                self.restarting_ = false;
                if (failure.port == PortError::Kind::bad) {
                  self.log("[merbit] " + failure.text);
                  self.events_.showNote(NoteText::of(NoteText::Kind::badPort));
                } else if (failure.port && note) {
                  self.failedStart(failure.text, NoteText::portTakenNote(failure.portNumber));
                } else if (failure.port) {
                  self.log("[merbit] " + failure.text);
                  self.events_.showNote(NoteText::portTakenNote(failure.portNumber));
                } else if (note) {
                  self.failedStart("the start failed: " + failure.text,
                                   NoteText::of(NoteText::Kind::notStarted));
                } else {
                  // The note sends the user to the log, so the reason goes there.
                  self.log("[merbit] the office could not start: " + failure.text);
                  self.events_.showNote(NoteText::of(NoteText::Kind::notStarted));
                }
              });
}

namespace {

// The office's own choice to keep running, as its settings store it: on
// only once the person was asked.
bool storedKeepRunning(const OfficeServer& server) {
  const auto settings = server.merbitSettings();
  if (!settings) return false;
  const auto keep = settings->find("keepRunning");
  if (keep == settings->end() || !keep->is_object()) return false;
  const auto on = keep->find("on");
  const auto asked = keep->find("asked");
  return on != keep->end() && *on == true && asked != keep->end() && *asked == true;
}

}  // namespace

// Runs on a background thread.
void OfficeSupervisor::openPage(const std::shared_ptr<OfficeServer>& started, const Url& link) {
  const bool wanted = storedKeepRunning(*started);
  onMain(dispatch_, weak_from_this(), [started, link, wanted](OfficeSupervisor& self) {
    if (self.server_ != started) {
      self.dispatch_.background([started] { started->stop(); });
      return;
    }
    // A server that ended meanwhile has had its exit handled: its page would
    // cover the note or the restart that the exit brought.
    if (!started->running()) return;
    self.events_.pageReady(link, wanted, std::exchange(self.handingOver_, false));
  });
}

template <class Work>
void OfficeSupervisor::ifStillCurrent(const std::weak_ptr<OfficeServer>& which, Work work) {
  nowOrOnMain(dispatch_, weak_from_this(), [which, work](OfficeSupervisor& self) {
    const auto server = which.lock();
    if (server && self.server_ == server) work(self);
  });
}

void OfficeSupervisor::exited(const std::weak_ptr<OfficeServer>& which, ExitStatus status,
                              bool live, int port) {
  switch (afterExit(status.code, status.reason, live)) {
    case AfterExit::handOver:
      return handOverAfter(which, port);
    case AfterExit::updateFailed:
      return reportUpdateFailure(which);
    case AfterExit::restart:
      return restartAfter(which, status);
    case AfterExit::stopped:
      return reportStopped(which, status);
  }
}

void OfficeSupervisor::handOverAfter(const std::weak_ptr<OfficeServer>& which, int port) {
  // Only the current server may hand over: an old one that asks late would
  // start a second.
  ifStillCurrent(which, [port](OfficeSupervisor& self) {
    self.handingOver_ = true;
    self.handOverFrom_ = port;
    self.startInBackground(std::nullopt);
  });
}

void OfficeSupervisor::reportUpdateFailure(const std::weak_ptr<OfficeServer>& which) {
  // The office writes its reason just before it exits; it gets a moment.
  inBackground(dispatch_, weak_from_this(), [which](OfficeSupervisor& self) {
    std::string reason;
    const double until = systemUptime() + self.timings_.upgradeReasonWait;
    for (;;) {
      auto server = which.lock();
      if (!server) break;
      if (auto given = server->upgradeFailure()) {
        reason = *given;
        break;
      }
      if (systemUptime() >= until) break;
      server.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    self.ifStillCurrent(which, [reason](OfficeSupervisor& again) {
      again.log("[merbit] the office update did not finish: no restart. Try again starts it.");
      again.events_.showNote(NoteText::updateFailedNote(reason));
    });
  });
}

void OfficeSupervisor::restartAfter(const std::weak_ptr<OfficeServer>& which, ExitStatus status) {
  ifStillCurrent(which, [status](OfficeSupervisor& self) {
    self.failedStart(exitWords(status.code, status.reason), NoteText::of(NoteText::Kind::stopped));
  });
}

void OfficeSupervisor::reportStopped(const std::weak_ptr<OfficeServer>& which, ExitStatus status) {
  ifStillCurrent(which, [status](OfficeSupervisor& self) {
    // The note says the log has the reason; a runtime that crashed leaves
    // none of its own there.
    self.log("[merbit] the office stopped (" + exitWords(status.code, status.reason) +
             ") before it was set up. Try again starts it.");
    self.events_.showNote(NoteText::of(NoteText::Kind::stopped));
  });
}

void OfficeSupervisor::upgrading(const std::weak_ptr<OfficeServer>& which) {
  ifStillCurrent(which, [](OfficeSupervisor& self) {
    if (!self.handingOver_) self.events_.showProgress(NoteText::Kind::updating);
  });
}

// Main thread.
void OfficeSupervisor::failedStart(const std::string& words, const NoteText& giveUp) {
  const auto wait = restartRule_.failed(systemUptime());
  if (!wait) {
    log("[merbit] the office stopped (" + words + "). " + std::to_string(restartRule_.limit) +
        " failed starts in " + std::to_string(static_cast<long long>(restartRule_.window / 60)) +
        " minutes: no more restarts. Try again starts it.");
    events_.showNote(giveUp);
    return;
  }
  const std::string line = "[merbit] restart " + std::to_string(restartRule_.failures.size()) +
                           " of " + std::to_string(restartRule_.limit - 1) +
                           ": the office stopped (" + words + "); started again after " +
                           std::to_string(static_cast<long long>(*wait)) + " s.";
  const long long turn = ++restartTurn_;
  onMainAfter(dispatch_, *wait, weak_from_this(), [turn, line](OfficeSupervisor& self) {
    if (self.restartTurn_ == turn) self.startInBackground(line);
  });
}

void OfficeSupervisor::replace(Replacement how, std::function<bool()> between) {
  assertOnMain(dispatch_);
  if (restarting_) return;
  if (how == Replacement::handOver) {
    if (!handOverFrom_) return;
    handingOver_ = true;
  } else {
    // A restart the user asks for gets a new budget, and a restart timer
    // still running for the old server is void.
    ++restartTurn_;
    restartRule_.reset();
    events_.showProgress(NoteText::Kind::starting);
  }
  restarting_ = true;
  auto old = std::exchange(server_, nullptr);
  std::weak_ptr<OfficeSupervisor> weak = weak_from_this();
  // The old server stops even when the app goes away meanwhile.
  dispatch_.background([weak, old, how, between = std::move(between)] {
    if (old) {
      old->stop();
      if (how == Replacement::fresh) old->closeLog();
    }
    if (between && !between()) {
      if (auto self = weak.lock()) {
        onMain(self->dispatch_, weak, [](OfficeSupervisor& again) {
          again.restarting_ = false;
          again.handingOver_ = false;
        });
      }
      return;
    }
    if (auto self = weak.lock()) self->start(std::nullopt);
  });
}

}  // namespace merbit
