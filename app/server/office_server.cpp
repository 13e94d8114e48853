/*
 * Runs the office server as a child process for a single start. make() picks the port and checks
 * whether company.json exists. start() rotates and opens the log, builds the environment from the
 * process values, and spawns node with piped stdin and stdout, sending stderr straight into the
 * log. A detached reader thread splits stdout into lines, records upgrade, upgrade-failure and
 * page-link lines under lock_, logs every line except the page line, and then signals a
 * DrainSignal that closeLog() waits on. The exit callback and the reader hold only weak pointers,
 * and stop() sets stopping_ first so that no exit is reported afterwards.
 */
#include "app/server/office_server.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "app/server/output_lines.hpp"
#include "app/server/port_choice.hpp"
#include "app/server/program_output.hpp"
#include "app/util/records_dir.hpp"
#include "app/util/server_log.hpp"
#include "app/util/shell_error.hpp"

namespace merbit {

// Signalled once when the server's standard output has reached its end.
struct DrainSignal {
  std::mutex lock;
  std::condition_variable signalled;
  // done stays true once set, so a waitFor() that begins after signal() returns at once instead of
  // missing the notification.
  bool done = false;

  void signal() {
    {
      std::lock_guard hold(lock);
      done = true;
    }
    signalled.notify_all();
  }
  bool waitFor(double seconds) {
    std::unique_lock hold(lock);
    // Returns true when the end was signalled within the seconds and false on timeout; the
    // predicate also absorbs spurious wakeups.
    return signalled.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return done; });
  }
};

namespace {

bool fileExists(const std::string& path) {
  struct stat info {};
  // Any successful stat counts, so a directory named company.json also counts as existing.
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

double systemUptime() {
  // Seconds since the steady clock's unspecified epoch; only the difference between two calls
  // means anything.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

OfficeServer::OfficeServer(const ProcessValues& values, PathSource pathSource, int port, bool live)
    : values_(values), pathSource_(std::move(pathSource)), port_(port), live_(live) {}

OfficeServer::~OfficeServer() = default;

std::shared_ptr<OfficeServer> OfficeServer::make(const ProcessValues& values,
                                                 PathSource pathSource) {
  // A PortError or ShellError from serverPort leaves make() before any object exists.
  const int port = serverPort(values.homeDir);
  const bool live = fileExists(values.homeDir + "/company.json");
  // The constructor is private, so new is used rather than make_shared; the shared_ptr still
  // enables weak_from_this() in start().
  return std::shared_ptr<OfficeServer>(new OfficeServer(values, std::move(pathSource), port, live));
}

std::shared_ptr<OfficeServer> OfficeServer::make(const ProcessValues& values) {
  // The lambda keeps a reference to values, so the ProcessValues must still exist when start()
  // asks for the path.
  return make(values, [&values] { return serverPath(values); });
}

std::shared_ptr<OfficeServer> OfficeServer::forTestPort(const ProcessValues& values, int port) {
  // Has an empty path source and live false; servedElsewhere_ makes start() throw, so no log or
  // process is ever made.
  auto server = std::shared_ptr<OfficeServer>(new OfficeServer(values, {}, port, false));
  server->servedElsewhere_ = true;
  return server;
}

void OfficeServer::setOnExit(ExitHandler handler) {
  // The exit callback reads onExit_ on another thread, hence the lock.
  std::lock_guard hold(lock_);
  onExit_ = std::move(handler);
}

void OfficeServer::setOnUpgrading(UpgradingHandler handler) {
  std::lock_guard hold(lock_);
  onUpgrading_ = std::move(handler);
}

Environment OfficeServer::environment() const {
  const ProcessValues& v = values_;
  // Without a path source the base PATH is used, and MERBIT_GIT_BIN is never set.
  const ServerPath path = pathSource_ ? pathSource_() : ServerPath{std::string(kBasePath), false};
  const std::string user = loginName();
  Environment env{
      {"HOME", v.userHome},
      {"USER", user},
      {"LOGNAME", user},
      {"PATH", path.path},
      {"MERBIT_UV_BIN", v.uvBinDir},
      {"MERBIT_FFMPEG_BIN", v.ffmpegBinDir},
      {"MERBIT_NPM_CLI", v.npmCli},
      {"LANG", "en_US.UTF-8"},
      {"PORT", std::to_string(port_)},
      {"MERBIT_HOME", v.homeDir},
      {"AGENT_OFFICE_HOME", recordsDir(v.homeDir)},
      {"MERBIT_RECORDS", v.newRecordsDir},
      {"OFFICE_UI_DIR", v.uiDir},
      {"MERBIT_VERSION", v.appVersion},
      {"MERBIT_COMMIT", v.buildCommit},
  };
  if (path.bundledGitFirst) env["MERBIT_GIT_BIN"] = v.gitBinDir;
  // In source mode the bundle and counts values are left out; MERBIT_BATCH goes along only with a
  // non-empty counts key.
  if (!v.sourceMode()) {
    env["MERBIT_APP"] = v.bundle;
    if (!v.countsKey.empty()) {
      env["MERBIT_COUNTS_KEY"] = v.countsKey;
      if (!v.countsBatch.empty()) env["MERBIT_BATCH"] = v.countsBatch;
    }
  }
  // Unlike the bus variables below, TMPDIR passes through even when empty.
  if (const auto tmp = v.processEnv.find("TMPDIR"); tmp != v.processEnv.end()) {
    env["TMPDIR"] = tmp->second;
  }
  // The desktop's secret store is a service on the session bus; without its
  // address the connector key tool the office runs cannot reach the keys.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    const auto found = v.processEnv.find(name);
    if (found != v.processEnv.end() && !found->second.empty()) env[name] = found->second;
  }
  return env;
}

void OfficeServer::start(const std::optional<std::string>& note) {
  // One object, one run: a restart makes a new object and so a new log.
  if (process_ || servedElsewhere_) {
    throw ShellError(process_ ? "this office server was started before"
                              : "this office page is served by someone else");
  }
  const ProcessValues& v = values_;
  // A filesystem_error here leaves before any log or process exists.
  std::filesystem::create_directories(recordsDir(v.homeDir));
  // Runs before openRunLog, so the previous run's log is handled before this run opens its own.
  keepLastLog(v.logPath, v.prevLogPath);
  auto sink = std::make_shared<LogSink>(openRunLog(v.logPath));
  logSink_ = sink;
  if (note) sink->write(iso8601(std::time(nullptr)) + " " + *note + "\n");
  if (!fileExists(v.homeDir + "/company.json")) sink->write("[setup] setup mode\n");
  // The source line goes both to the log and to the app's own standard output.
  if (v.sourceLine) {
    sink->write(*v.sourceLine);
    std::fwrite(v.sourceLine->data(), 1, v.sourceLine->size(), stdout);
    std::fflush(stdout);
  }

  SpawnSpec spec;
  spec.program = v.nodePath;
  spec.args = {"--import", v.tsxLoader, "src/main.ts"};
  spec.workingDir = v.serverDir;
  spec.env = environment();
  // The stdin write end is kept in lifeline_ for the object's lifetime; stderr bypasses the reader
  // and is written to the log by descriptor.
  spec.in = PipeStream{};
  spec.out = PipeStream{};
  spec.err = FdStream{sink->fd()};

  const std::weak_ptr<OfficeServer> weak = weak_from_this();
  auto done = std::make_shared<DrainSignal>();
  stdoutDone_ = done;
  process_ = ChildProcess::spawn(spec, [weak](ExitStatus status) {
    const auto server = weak.lock();
    // Nothing is reported once stop() has begun or the object is gone; the handler is copied under
    // lock_ and called outside it.
    if (!server || server->stopping_.load()) return;
    ExitHandler handler;
    {
      std::lock_guard hold(server->lock_);
      handler = server->onExit_;
    }
    if (handler) handler(status.code, status.reason);
  });
  lifeline_ = process_->takeStdin();
  // The detached reader owns the pipe, sink and signal, so it can finish logging after the object
  // is destroyed.
  std::thread(readOutput, weak, process_->takeStdout(), sink, done).detach();
  // Set only after process_ holds the child; process() relies on this order.
  spawned_.store(true);
  // A stop() that came while the process was being spawned found nothing to
  // stop; the process must not outlive it.
  if (stopping_.load()) stop();
}

void OfficeServer::readOutput(std::weak_ptr<OfficeServer> server, UniqueFd pipe,
                              std::shared_ptr<LogSink> sink, std::shared_ptr<DrainSignal> done) {
  LineSplitter lines;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read is retried on EINTR; end of file and every other error both end the loop.
    if (n <= 0) break;
    for (const std::string& line : lines.feed(std::string_view(buf, static_cast<size_t>(n)))) {
      const OutputLine kind = classifyLine(line);
      // Lines are still logged after the object is gone; only their handling stops.
      if (const auto alive = server.lock()) alive->handleLine(kind);
      // The page line carries the page pass and never reaches the log.
      if (kind.kind != OutputLine::Kind::page) sink->write(line);
    }
  }
  // A final line with no line feed is written before the end is signalled.
  if (const auto last = lines.finish()) sink->write(*last);
  // Signalling after the last write lets closeLog() close the log only once the output has been
  // fully written.
  done->signal();
}

void OfficeServer::handleLine(const OutputLine& line) {
  switch (line.kind) {
    case OutputLine::Kind::upgrading: {
      UpgradingHandler handler;
      {
        std::lock_guard hold(lock_);
        // Each upgrading line resets the time, so it holds the latest one; the handler runs
        // outside the lock.
        upgradeSeen_ = systemUptime();
        handler = onUpgrading_;
      }
      if (handler) handler();
      break;
    }
    case OutputLine::Kind::upgradeFailed: {
      std::lock_guard hold(lock_);
      // The last failure line wins; nothing here clears it.
      upgradeReason_ = line.rest;
      break;
    }
    case OutputLine::Kind::page: {
      auto url = parseUrl(line.rest);
      // Only a link to this server's own loopback port replaces link_; any other page line leaves
      // the previous link in place.
      if (url && isOffice(*url)) {
        std::lock_guard hold(lock_);
        link_ = std::move(url);
      }
      break;
    }
    case OutputLine::Kind::other:
      break;
  }
}

void OfficeServer::stop() {
  // Set before the process is checked, so a start() still spawning sees it and stops the new child
  // itself.
  stopping_ = true;
  const ChildProcess* child = process();
  // Returns at once if there is no spawned child or it has already ended.
  if (!child || !child->running()) return;
  child->signal(SIGTERM);
  // The child is checked every 100 ms, so at most about 100 checks happen before SIGKILL.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until && child->running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (child->running()) {
    child->signal(SIGKILL);
    // A killed process ends at once; waiting for its reaper lets callers
    // see it as ended when stop() returns.
    child->waitFor(2);
  }
}

void OfficeServer::closeLog() {
  if (!logSink_) return;
  // Waits at most 2 s for the reader to reach end of output, then closes the log anyway; before
  // start() this does nothing.
  if (stdoutDone_) stdoutDone_->waitFor(2);
  logSink_->close();
}

bool OfficeServer::running() const {
  const ChildProcess* child = process();
  return child && child->running();
}

std::optional<Url> OfficeServer::pageLink() const {
  std::lock_guard hold(lock_);
  return link_;
}

std::optional<double> OfficeServer::upgradingSince() const {
  std::lock_guard hold(lock_);
  return upgradeSeen_;
}

std::optional<std::string> OfficeServer::upgradeFailure() const {
  std::lock_guard hold(lock_);
  return upgradeReason_;
}

bool OfficeServer::isOffice(const Url& url) const {
  return isLoopbackName(url) && url.port && *url.port == port_;
}

}  // namespace merbit
