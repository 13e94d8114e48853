/*
 * Runs the headless self-check. checkGit commits in a throwaway folder under the server's
 * environment, checkRuntime asks the node binary for its version, then runCheck starts the office
 * server, waits for readiness and fetches its page, printing ok or fail lines. Each step throws or
 * returns early, and a later step runs only after the earlier ones passed. Child output comes back
 * through a pipe whose write end the parent closes right after spawning, so that reads can see end
 * of file.
 */
#include "app/server/self_check.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/server/port_choice.hpp"
#include "app/util/child_process.hpp"
#include "app/util/lossy_utf8.hpp"
#include "app/util/setup_state.hpp"
#include "app/util/shell_error.hpp"
#include "app/util/text.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;

// The check commit's author: a fixed address under a reserved domain.
constexpr std::string_view kCheckEmail = "check@merbit.invalid";

// A version-4 random UUID from 16 random_device bytes: byte 6 gets version nibble 4, byte 8 gets
// its top bits set to 10, and the result is printed in uppercase 8-4-4-4-12 groups (36 characters
// plus the terminator in text).
std::string randomUuid() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> byte(0, 255);
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(byte(device));
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// Falls back to the text as given when canonical fails, for example when the path does not exist,
// so the comparison below still has something to compare.
std::string resolved(const std::string& path) {
  std::error_code error;
  const auto real = fs::canonical(path, error);
  return error ? path : real.string();
}

// Removes the scratch folder however the check ends.
struct ScratchFolder {
  fs::path path;
  // Errors are swallowed because a destructor must not throw; removal runs on a normal return and
  // when checkGit throws.
  ~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Exactly 40 lowercase hex digits, as rev-parse prints a commit id; an error message or a short id
// fails.
bool isCommitHash(std::string_view text) {
  if (text.size() != 40) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Only for messages: {"init", "-q"} gives "init -q".
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// At most this much of a runtime's answer is read and shown.
constexpr size_t kVersionAnswerCap = 4096;
// Bytes of an answer kept in a fail line; a longer answer gets an ellipsis.
constexpr size_t kShownAnswer = 80;

// What a runtime printed, as one short line safe to show.
std::string shownAnswer(std::string_view text) {
  std::string line;
  // Cuts at 80 bytes first and runs lossyUtf8 over that piece; every control byte, newlines
  // included, becomes '?' so the answer stays on one line.
  for (const char c : lossyUtf8(std::string(text.substr(0, kShownAnswer)))) {
    line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  }
  return text.size() > kShownAnswer ? line + "…" : line;
}

// Text like "v20.11.1" passes: a 'v', a digit and no line break; nothing after the first digit is
// checked.
bool isNodeVersion(std::string_view text) {
  return text.size() >= 2 && text[0] == 'v' && text[1] >= '0' && text[1] <= '9' &&
         text.find_first_of("\n\r") == std::string_view::npos;
}

}  // namespace

// stat and access come before the spawn so a missing, non-regular or non-executable node gets its
// own message instead of a spawn error.
std::string checkRuntime(const std::string& node, double seconds) {
  const auto broken = [&](const std::string& what) {
    return ShellError("node " + node + ": " + what);
  };
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) {
    throw broken(errno == ENOENT || errno == ENOTDIR
                     ? std::string("missing")
                     : std::string("not readable (") + std::strerror(errno) + ")");
  }
  // A folder carries the execute bit too, so it is refused here.
  if (!S_ISREG(st.st_mode)) throw broken("not a file");
  if (::access(node.c_str(), X_OK) != 0) throw broken("not executable");

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  SpawnSpec spec;
  spec.program = node;
  spec.args = {"--version"};
  spec.out = FdStream{writeEnd.get()};
  std::optional<ChildProcess> child;
  try {
    child = ChildProcess::spawn(spec);
  } catch (const std::system_error& error) {
    throw broken("could not start (" + error.code().message() + ")");
  }
  // After the spawn only the child should hold the write end.
  writeEnd.reset();
  const auto status = child->waitFor(seconds);
  if (!status) {
    // The hung runtime is killed before the error is thrown, so it does not outlive the check.
    child->signal(SIGKILL);
    throw broken("no answer to --version within " +
                 std::to_string(static_cast<long long>(std::ceil(seconds))) + " s");
  }
  if (status->reason == Termination::signal) {
    // sigdescr_np may give null; then only the number is shown.
    const char* name = ::sigdescr_np(status->code);
    throw broken("--version ended by signal " + std::to_string(status->code) +
                 (name ? std::string(" (") + name + ")" : std::string()));
  }
  if (status->code != 0) throw broken("--version exited " + std::to_string(status->code));
  // The runtime has ended; whatever it left in the pipe is read without
  // waiting, so a child of its that keeps the pipe open cannot hold the check.
  ::fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
  std::string answer;
  char buf[kVersionAnswerCap];
  // Reads at most kVersionAnswerCap bytes in total, each read asking only for what is left; the
  // loop stops at end of file, on an empty nonblocking pipe, or on any error except EINTR.
  while (answer.size() < kVersionAnswerCap) {
    const ssize_t n = ::read(readEnd.get(), buf, kVersionAnswerCap - answer.size());
    if (n > 0) {
      answer.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  // Trimmed first, so the usual trailing newline does not fail the line-break rule in
  // isNodeVersion.
  const std::string version(trimmed(lossyUtf8(answer)));
  if (!isNodeVersion(version)) {
    throw broken("--version answered \"" + shownAnswer(version) + "\", not a version");
  }
  return version;
}

// Standard output and error share one pipe, so the combined text keeps the order in which git
// wrote it.
GitRun runGit(const std::vector<std::string>& args, const std::string& folder,
              const Environment& env) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
  UniqueFd readEnd(ends[0]), writeEnd(ends[1]);
  SpawnSpec spec;
  // /usr/bin/env looks git up on the PATH of env, the environment the child gets, not this
  // process's PATH.
  spec.program = "/usr/bin/env";
  spec.args = {"git"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.env = env;
  spec.workingDir = folder;
  spec.out = FdStream{writeEnd.get()};
  spec.err = FdStream{writeEnd.get()};
  auto child = ChildProcess::spawn(spec);
  // Without closing the parent's copy, read would never see end of file and the loop below would
  // block forever.
  writeEnd.reset();
  std::string bytes;
  char buf[16384];
  // No limit on size or time; EINTR retries, any other error ends the read like end of file.
  for (;;) {
    const ssize_t n = ::read(readEnd.get(), buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  const ExitStatus status = child.wait();
  // A signal is reported as shells report it, 128 plus its number, so SIGKILL gives 137.
  const int32_t code = status.reason == Termination::exit ? status.code : 128 + status.code;
  return GitRun{code, std::string(trimmed(lossyUtf8(bytes)))};
}

std::string checkGit(const Environment& serverEnv, const ProcessValues& values) {
  // GIT_CONFIG_GLOBAL is set to /dev/null in a copy, so the user's global git settings cannot
  // change the outcome and the server's environment is left as it was.
  Environment env = serverEnv;
  env["GIT_CONFIG_GLOBAL"] = "/dev/null";
  const auto tmp = values.processEnv.find("TMPDIR");
  // An empty TMPDIR counts as unset; the UUID keeps parallel checks from sharing a folder.
  const fs::path base = tmp != values.processEnv.end() && !tmp->second.empty()
                            ? fs::path(tmp->second)
                            : fs::temp_directory_path();
  const fs::path folder = base / ("merbit-git-check-" + randomUuid());
  fs::create_directories(folder);
  // Declared right after the folder is made, so the folder is removed on every way out of this
  // function, thrown ones included.
  const ScratchFolder scratch{folder};

  // Any non-zero status becomes a ShellError carrying the command and git's combined output.
  const auto git = [&](const std::vector<std::string>& args) {
    const GitRun run = runGit(args, folder.string(), env);
    if (run.status != 0) {
      throw ShellError("git " + joined(args) + " exited " + std::to_string(run.status) + ": " +
                       run.output);
    }
    return run.output;
  };

  const std::string execPath = resolved(git({"--exec-path"}));
  // Both sides go through resolved so symlinks do not make one git-core folder compare unequal to
  // itself.
  const bool bundled = execPath == resolved(values.contents + "/Resources/git/libexec/git-core");
  // Refuses only when MERBIT_GIT_BIN is set and the git found is not the bundled one; without that
  // variable any git passes.
  if (env.contains("MERBIT_GIT_BIN") && !bundled) {
    throw ShellError(
        "this computer has no git, and the git on the server's PATH is not the bundled one (exec "
        "path " +
        execPath + ")");
  }
  const std::string version = git({"--version"});
  // init, write, add, commit and rev-parse must run in this order, each needing what the one
  // before left in the folder.
  git({"init", "-q"});
  {
    std::ofstream file(folder / "check.txt", std::ios::binary);
    file << "check\n";
    // The flush is checked so a failed write is reported here rather than as a git add failure.
    if (!file.flush()) throw ShellError("could not write check.txt in " + folder.string());
  }
  git({"add", "check.txt"});
  // Name and email are given with -c because the global config is /dev/null and supplies neither.
  git({"-c", "user.name=Merbit", "-c", "user.email=" + std::string(kCheckEmail), "commit", "-q",
       "-m", "Merbit check"});
  const std::string head = git({"rev-parse", "HEAD"});
  if (!isCommitHash(head)) throw ShellError("git made no commit (HEAD is " + head + ")");
  // isCommitHash guarantees 40 characters, so the 12-character prefix always exists.
  return "ok: " + version + " from " + (bundled ? "the bundle" : "this computer") +
         ": init and commit in a temp folder (" + head.substr(0, 12) + ")";
}

int runCheck(const ProcessValues& values, const PrintLine& print) {
  // serverPath is worked out once per program and reused on later checks.
  return runCheck(values, print, [&values] { return serverPath(values); });
}

int runCheck(const ProcessValues& values, const PrintLine& print,
             OfficeServer::PathSource pathSource, double readyTimeout) {
  // Returns 2 before anything runs when MERBIT_HOME is unset.
  if (!values.envValue("MERBIT_HOME")) {
    print(
        "fail: --check needs MERBIT_HOME (a temp folder), so it never touches this computer's own "
        "Merbit log");
    return 2;
  }
  // Each step catches its own exceptions, prints one fail line and returns 1, so no later step
  // runs after a failure.
  std::shared_ptr<OfficeServer> server;
  try {
    server = OfficeServer::make(values, std::move(pathSource));
  } catch (const std::exception& error) {
    print("fail: " + std::string(error.what()));
    return 1;
  }
  try {
    // The server object is made first because checkGit uses its environment.
    print(checkGit(server->environment(), values));
  } catch (const std::exception& error) {
    print("fail: git: " + std::string(error.what()));
    return 1;
  }
  try {
    // Uses the default 10 s limit; the version it returns is not printed.
    checkRuntime(values.nodePath);
  } catch (const std::exception& error) {
    print("fail: " + std::string(error.what()));
    return 1;
  }
  try {
    server->start(std::nullopt);
  } catch (const std::exception& error) {
    // stop runs even though start threw, before the failure is printed.
    server->stop();
    print("fail: " + std::string(error.what()));
    return 1;
  }
  const auto mode = server->waitUntilReady(readyTimeout);
  // Read before finish stops the server, so the message can tell an exit of its own from a server
  // still running at the deadline.
  const bool stillRunning = server->running();
  const auto finish = [&] {
    server->stop();
    // Lets the server's last lines reach the log before its tail is read.
    server->closeLog();
  };
  // mode is the "mode" text of /api/setup; no value means the wait ended at its deadline or with
  // the process.
  if (!mode) {
    finish();
    print(std::string("fail: no answer from /api/setup or no page link (server ") +
          (stillRunning ? "still running" : "exited") + "). Log tail:");
    print(logTail(values.logPath));
    return 1;
  }
  const std::string port = std::to_string(server->port());
  // Fetched while the server still runs; finish comes before any printing so the log tail below is
  // complete.
  const auto page = probe("http://127.0.0.1:" + port + "/");
  finish();
  // Passes only with status 200 and a body containing the root div; any other status, or no
  // answer, fails with the log tail.
  if (page && page->status == 200 &&
      lossyUtf8(page->body).find("<div id=\"root\">") != std::string::npos) {
    print("ok: Merbit " + values.appVersion + " (" + values.buildCommit + ")" +
          (values.sourceMode() ? ", source mode from " + *values.sourceRoot : "") + ": " + *mode +
          " mode, /api/setup, the page link and the office page answered on port " + port);
    return 0;
  }
  print("fail: the server runs, but the office page did not load (" +
        (page ? "HTTP " + std::to_string(page->status) : std::string("no answer")) +
        "). Log tail:");
  print(logTail(values.logPath));
  return 1;
}

}  // namespace merbit
