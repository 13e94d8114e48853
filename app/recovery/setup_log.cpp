#include "app/recovery/setup_log.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "app/server/lossy_utf8.hpp"
#include "app/server/server_log.hpp"
#include "app/util/child_process.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

std::string readAll(UniqueFd fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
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
  std::optional<ChildProcess> child;
  try {
    child = ChildProcess::spawn(spec);
  } catch (const std::system_error& error) {
    systemLog(std::string("the setup log did not start: ") + error.code().message());
    return std::nullopt;
  }
  // The pipes are drained while the script runs so a chatty script cannot
  // block on a full pipe and run into the limit.
  auto out = std::make_shared<std::string>();
  auto err = std::make_shared<std::string>();
  std::thread outReader(
      [out, fd = child->takeStdout()]() mutable { *out = readAll(std::move(fd)); });
  std::thread errReader(
      [err, fd = child->takeStderr()]() mutable { *err = readAll(std::move(fd)); });
  const auto status = child->waitFor(run.limit);
  if (!status) {
    child->signal(SIGTERM);
    systemLog("the setup log took over 60 s and was stopped");
    outReader.detach();
    errReader.detach();
    return std::nullopt;
  }
  outReader.join();
  errReader.join();
  // The script's output is read as UTF-8 text, each invalid sequence
  // repaired: what it names then reaches the page and the log as valid text.
  *out = lossyUtf8(*out);
  *err = lossyUtf8(*err);
  if (status->code == 0 && status->reason == Termination::exit) {
    for (const auto& line : split(*out, '\n', true)) {
      if (line.starts_with("MERBIT_SETUP_LOG ")) return setupLogPath(*out, v.homeDir);
    }
  }
  systemLog("the setup log was not saved (exit " + std::to_string(status->code) +
            "): " + firstCharacters(*err, 300));
  return std::nullopt;
}

}  // namespace merbit
