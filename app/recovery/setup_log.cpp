#include "app/recovery/setup_log.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "app/util/child_process.hpp"
#include "app/util/lossy_utf8.hpp"
#include "app/util/server_log.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

using Clock = std::chrono::steady_clock;

// What is kept of the script's output: the marker line comes early, and the
// log line needs only the first 300 characters of the error text. Output
// beyond these is read and dropped, so a chatty script neither blocks nor
// grows the app.
constexpr size_t kOutputKept = 1 << 20;
constexpr size_t kErrorKept = 64 << 10;
// How long a script gets between SIGTERM and SIGKILL, and how long its pipes
// may stay open after it exited (held by children it left behind).
constexpr auto kGrace = std::chrono::seconds(2);

double secondsUntil(Clock::time_point moment) {
  return std::chrono::duration<double>(moment - Clock::now()).count();
}

struct Drain {
  UniqueFd fd;
  std::string text;
  size_t kept;
};

// Reads what the open pipes hold until both ended, stop() holds or the
// moment passes; a pipe that ends is closed.
void drainUntil(std::array<Drain*, 2> drains, Clock::time_point until,
                const std::function<bool()>& stop) {
  for (;;) {
    std::array<pollfd, 2> polled{};
    std::array<Drain*, 2> which{};
    nfds_t count = 0;
    for (Drain* d : drains) {
      if (!d->fd) continue;
      polled[count] = pollfd{d->fd.get(), POLLIN, 0};
      which[count++] = d;
    }
    if (count == 0 || stop()) return;
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // Short turns, so the end of the child is seen even while a pipe stays open.
    const auto turn = std::min<Clock::duration>(left, std::chrono::milliseconds(50));
    const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(turn).count());
    const int ready = ::poll(count ? polled.data() : nullptr, count, ms);
    if (ready < 0 && errno != EINTR) return;
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (polled[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = ::read(which[i]->fd.get(), buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        which[i]->fd.reset();
        continue;
      }
      const size_t room = which[i]->kept - std::min(which[i]->kept, which[i]->text.size());
      which[i]->text.append(buf, std::min(room, static_cast<size_t>(n)));
    }
  }
}

std::optional<std::string> resolved(const std::string& path) {
  std::error_code error;
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  return canonical.string();
}

}  // namespace

std::optional<std::string> setupLogPath(const std::string& output, const std::string& home) {
  static constexpr std::string_view kMarker = "MERBIT_SETUP_LOG ";
  for (const auto& line : split(output, '\n', true)) {
    if (!line.starts_with(kMarker)) continue;
    auto path = std::string(line.substr(kMarker.size()));
    while (!path.empty() && (path.front() == ' ' || path.front() == '\t')) path.erase(0, 1);
    while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) path.pop_back();
    if (!path.starts_with(home + "/")) return std::nullopt;
    // The checks below see the path only up to a NUL; the caller would get all of it.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    // The marker's text alone could leave the home through ".." or a link;
    // only the resolved path counts.
    const auto realHome = resolved(home);
    const auto realFile = resolved(path);
    if (!realHome || !realFile || !realFile->starts_with(*realHome + "/")) return std::nullopt;
    if (!std::filesystem::is_regular_file(*realFile)) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

std::optional<std::string> saveSetupLog(const SetupLogRun& run) {
  const auto& v = run.values;
  SpawnSpec spec{v.nodePath, {"--import", v.tsxLoader, "src/save-setup-log.ts"}, {}, v.serverDir};
  spec.env = {{"HOME", v.userHome},
              {"PATH", run.serverPath},
              {"LANG", "en_US.UTF-8"},
              {"MERBIT_HOME", v.homeDir},
              {"MERBIT_VERSION", v.appVersion},
              {"MERBIT_COMMIT", v.buildCommit}};
  if (const auto tmp = v.processEnv.find("TMPDIR"); tmp != v.processEnv.end()) {
    spec.env["TMPDIR"] = tmp->second;
  }
  spec.out = PipeStream{};
  spec.err = PipeStream{};
  spec.ownGroup = true;  // ended together with whatever it starts
  std::optional<ChildProcess> child;
  try {
    child = ChildProcess::spawn(spec);
  } catch (const std::system_error& error) {
    systemLog(std::string("the setup log did not start: ") + error.code().message());
    return std::nullopt;
  }
  // The pipes are drained while the script runs so a chatty script cannot
  // block on a full pipe and run into the limit. Everything happens on this
  // thread and ends within the limit and the grace: a script that ignores
  // SIGTERM is killed with its process group, and pipes that children keep
  // open are closed, not waited for.
  Drain out{child->takeStdout(), {}, kOutputKept};
  Drain err{child->takeStderr(), {}, kErrorKept};
  const auto limit = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(run.limit));
  drainUntil({&out, &err}, limit, [&] { return !child->running(); });
  const auto status = child->waitFor(secondsUntil(limit));
  if (!status) {
    child->signalGroup(SIGTERM);
    systemLog("the setup log took over 60 s and was stopped");
    child->waitFor(secondsUntil(Clock::now() + kGrace));
    child->signalGroup(SIGKILL);
    return std::nullopt;
  }
  // The rest of the output, for as long as the pipes stay open but no longer
  // than the grace: something the script started may hold them.
  drainUntil({&out, &err}, Clock::now() + kGrace, [] { return false; });
  if (out.fd || err.fd) child->signalGroup(SIGKILL);
  // The script's output is read as UTF-8 text, each invalid sequence
  // repaired: what it names then reaches the page and the log as valid text.
  out.text = lossyUtf8(out.text);
  err.text = lossyUtf8(err.text);
  if (status->code == 0 && status->reason == Termination::exit) {
    for (const auto& line : split(out.text, '\n', true)) {
      if (line.starts_with("MERBIT_SETUP_LOG ")) return setupLogPath(out.text, v.homeDir);
    }
  }
  systemLog("the setup log was not saved (exit " + std::to_string(status->code) +
            "): " + firstCharacters(err.text, 300));
  return std::nullopt;
}

}  // namespace merbit
