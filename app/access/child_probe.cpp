/*
 * Runs a read command as a child process with a small fixed environment and judges the outcome
 * from its exit status and error text. runChild spawns the program with its error stream on a pipe
 * and hands the pipe to a detached thread that collects every byte. It then waits on that thread's
 * box up to the limit. Past the limit the child is signalled and the word is could not check.
 * Otherwise the text is repaired to UTF-8, the child is reaped and childErrorWord decides.
 * childRead picks ls for a folder or head for a file.
 */
#include "app/access/child_probe.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "app/util/child_process.hpp"
#include "app/util/text.hpp"
#include "app/util/user_account.hpp"

namespace merbit {
namespace {

// Prefers the account name, then the USER variable, then an empty string.
std::string loginName(const ProcessValues& values) {
  if (const auto account = currentAccount(); account && !account->name.empty()) {
    return account->name;
  }
  return values.envValue("USER").value_or("");
}

// Valid UTF-8 with each invalid byte replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t length = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The lead byte only sets how many bytes to try, and isValidUtf8 decides whether the whole
    // sequence is kept. Example: a lone 0xC3 at the end asks for 2 bytes, which runs past the end,
    // so it becomes U+FFFD and the next byte is tried.
    if (c >= 0xF0) {
      length = 4;
    } else if (c >= 0xE0) {
      length = 3;
    } else if (c >= 0xC0) {
      length = 2;
    }
    if (i + length <= bytes.size() && isValidUtf8(bytes.substr(i, length))) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The child's error text, filled by a reader thread that may outlive the
// caller when the child is killed.
struct ErrorBox {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::string bytes;
};

}  // namespace

ChildOutcome runChild(const ProcessValues& values, const std::string& program,
                      const std::vector<std::string>& args, double seconds) {
  SpawnSpec spec;
  spec.program = program;
  spec.args = args;
  // The child sees only these three variables. LANG is fixed so the error phrases that
  // childErrorWord searches for come out in English.
  spec.env = {{"HOME", values.userHome}, {"USER", loginName(values)}, {"LANG", "en_US.UTF-8"}};
  spec.err = PipeStream{};

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::optional<ChildProcess> child;
  try {
    child.emplace(ChildProcess::spawn(spec));
  } catch (const std::exception&) {
    // A failed launch counts as could not check, with no time taken.
    return {AccessWord::couldNotCheck, 0, 0};
  }

  // The box is shared with the thread, so it stays alive when this call returns first on a
  // timeout.
  auto box = std::make_shared<ErrorBox>();
  std::thread([box, fd = child->takeStderr()] {
    std::string bytes;
    char buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // End of file or a read error ends the collection. End of file comes once every writer of
      // the pipe has closed it.
      if (n <= 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    std::lock_guard guard(box->lock);
    box->bytes = std::move(bytes);
    box->finished = true;
    box->done.notify_all();
  }).detach();

  std::unique_lock guard(box->lock);
  // The limit covers reading the error stream to its end; the child is reaped only afterwards.
  const bool inTime = box->done.wait_for(guard, std::chrono::duration<double>(seconds),
                                         [&] { return box->finished; });
  if (!inTime) {
    guard.unlock();
    // SIGKILL follows SIGTERM at once, without a wait. The reader thread is left running until the
    // pipe closes.
    child->signal(SIGTERM);
    child->signal(SIGKILL);
    return {AccessWord::couldNotCheck, 0, elapsed()};
  }
  // The bytes are read under the same lock the thread used to set them.
  const std::string errors = repairedUtf8(box->bytes);
  guard.unlock();
  const ExitStatus status = child->wait();
  const ChildWord judged = childErrorWord(status.code, errors);
  return {judged.word, judged.refused, elapsed()};
}

AccessWord childRead(const ProcessValues& values, const std::string& path, bool folder) {
  // Both reads use a 20 second limit. The "--" keeps a path that starts with '-' from being taken
  // as an option.
  if (folder) return runChild(values, "/bin/ls", {"--", path}, 20).word;
  return runChild(values, "/usr/bin/head", {"-c", "1", "--", path}, 20).word;
}

}  // namespace merbit
