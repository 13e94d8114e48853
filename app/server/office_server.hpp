#pragma once
// One run of the office server: its process, environment, standard streams
// and log; the page link and upgrade state it announces; the wait until it
// is ready and the calls into it. A new object is made for every start.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/server/log_sink.hpp"
#include "app/server/probe_session.hpp"
#include "app/server/server_path.hpp"
#include "app/util/child_process.hpp"
#include "app/util/process_values.hpp"
#include "app/util/url.hpp"

namespace merbit {

class OfficeServer : public std::enable_shared_from_this<OfficeServer> {
 public:
  using ExitHandler = std::function<void(int32_t code, Termination reason)>;
  using UpgradingHandler = std::function<void()>;
  using PathSource = std::function<ServerPath()>;

  // A server for the next start: the port comes from serverPort() (its
  // PortError or ShellError passes through); live when company.json exists.
  // The values must outlive the object; the PATH is asked for at start.
  static std::shared_ptr<OfficeServer> make(const ProcessValues& values, PathSource pathSource);
  // The same under serverPath(values).
  static std::shared_ptr<OfficeServer> make(const ProcessValues& values);

  // For a page served by someone else: never starts a process.
  static std::shared_ptr<OfficeServer> forTestPort(const ProcessValues& values, int port);

  OfficeServer(const OfficeServer&) = delete;
  OfficeServer& operator=(const OfficeServer&) = delete;
  ~OfficeServer();

  int port() const { return port_; }
  bool live() const { return live_; }

  // Set by the owner before start; called on background threads.
  void setOnExit(ExitHandler handler);
  void setOnUpgrading(UpgradingHandler handler);

  // Exactly what the server gets, never based on the app's own environment.
  Environment environment() const;

  // Opens the log and starts the process; throws ShellError or the error of
  // a failed launch (std::system_error, std::filesystem::filesystem_error).
  void start(const std::optional<std::string>& note);

  // SIGTERM, up to 10 s, then SIGKILL. A stopped server reports no exit.
  void stop();

  // Waits up to 2 s for the output to drain, then closes the log.
  void closeLog();

  bool running() const;
  std::optional<Url> pageLink() const;
  std::optional<double> upgradingSince() const;
  std::optional<std::string> upgradeFailure() const;

  // A page of this server: host exactly 127.0.0.1 or localhost, this port.
  bool isOffice(const Url& url) const;

  // The setup mode once "/api/setup" answers and the page line has come;
  // none when the deadline passed or the process ended.
  std::optional<std::string> waitUntilReady(double timeout);

  // The "page" item of the page link's fragment.
  std::optional<std::string> pagePass() const;

  // A request to the server with its page pass; nothing is sent without one.
  std::optional<HttpAnswer> call(const std::string& method, const std::string& path,
                                 const std::optional<nlohmann::json>& body = std::nullopt) const;

  // The settings object when it says "merbit": true.
  std::optional<nlohmann::json> merbitSettings() const;

 private:
  OfficeServer(const ProcessValues& values, PathSource pathSource, int port, bool live);

  // Reads the server's standard output until its end, on its own thread.
  static void readOutput(std::weak_ptr<OfficeServer> server, UniqueFd pipe,
                         std::shared_ptr<LogSink> sink, std::shared_ptr<struct DrainSignal> done);
  void handleLine(const struct OutputLine& line);
  const ChildProcess* process() const { return spawned_.load() ? &*process_ : nullptr; }

  const ProcessValues& values_;
  PathSource pathSource_;
  const int port_;
  const bool live_;
  bool servedElsewhere_ = false;  // a test page: never started
  // Written once by start(), on the starting thread; other threads read it
  // through process() only after spawned_ says it is there.
  std::optional<ChildProcess> process_;
  std::atomic<bool> spawned_{false};
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;  // link_, upgradeSeen_, upgradeReason_, the handlers
  std::optional<Url> link_;
  std::optional<double> upgradeSeen_;
  std::optional<std::string> upgradeReason_;
  ExitHandler onExit_;
  UpgradingHandler onUpgrading_;
  UniqueFd lifeline_;
  std::shared_ptr<LogSink> logSink_;
  std::shared_ptr<struct DrainSignal> stdoutDone_;
};

// Seconds on the monotonic clock the readiness deadlines and restarts use.
double systemUptime();

// The value of the first "page" item of a fragment read as a query.
std::optional<std::string> passFromFragment(const std::string& fragment);

}  // namespace merbit
