/*
 * Starts a program through posix_spawn with its standard input and output joined to pipes, and
 * hands the parent's ends back to the caller. runProgram writes all of its input, closes standard
 * input, reads the output to end of file and only then reaps the child. RunningProgram keeps both
 * pipes open so a test can read lines while the child runs; finish() or the destructor closes
 * input, drains output and reaps. The other helpers build the exact environment and find programs
 * on PATH or in a variable.
 */
#include "testing/cpp/program.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace merbit::testing {
namespace {

// The map keeps its keys sorted, so the "NAME=value" strings come out in name order.
std::vector<std::string> flatten(const TestEnv& env) {
  std::vector<std::string> out;
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into texts, so texts must outlive the result and must not grow; the trailing
// null ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

pid_t spawn(const std::string& program, const std::vector<std::string>& args, const TestEnv& env,
            int& inWrite, int& outRead) {
  int in[2], out[2];
  // With O_CLOEXEC, the child keeps only the two ends that are dup2'd onto 0 and 1, because the
  // copies lose the flag. Without it, the child would hold the write end of its own input and
  // never see end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // argv[0] is the program path itself.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  auto envTexts = flatten(env);
  auto argvPtrs = pointers(argv);
  auto envPtrs = pointers(envTexts);
  pid_t pid = -1;
  const int rc =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argvPtrs.data(), envPtrs.data());
  // The parent closes the child's ends, so the output pipe reaches end of file once the child and
  // its descendants close it.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }
  inWrite = in[1];
  outRead = out[0];
  return pid;
}

int waitStatus(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  // A normal exit(3) gives 3; death by signal 9 gives 128 + 9 = 137, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  // Loops until read returns 0 at end of file; a negative return appends nothing and the read is
  // tried again.
  while ((n = ::read(fd, buf, sizeof buf)) != 0) {
    if (n > 0) out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

TestEnv baseEnv() {
  TestEnv env;
  // Only these variables are copied, and only when set; everything else in this process's
  // environment is left out.
  for (const char* name : {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TZ"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  return env;
}

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const TestEnv& env, const std::optional<std::string>& input) {
  int in = -1, out = -1;
  const pid_t pid = spawn(program, args, env, in, out);
  if (input) {
    const char* p = input->data();
    size_t left = input->size();
    while (left > 0) {
      // write may take only part of the text, so the pointer advances by what was taken; on an
      // error or a zero return, the rest is dropped.
      const ssize_t n = ::write(in, p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  ::close(in);
  ProgramResult result;
  result.out = readAll(out);
  ::close(out);
  result.status = waitStatus(pid);
  return result;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const TestEnv& env) {
  pid_ = spawn(program, args, env, in_, out_);
}

RunningProgram::~RunningProgram() {
  // finish() sets pid_ to -1, so the destructor does nothing after an explicit finish().
  if (pid_ > 0) finish();
}

std::string RunningProgram::readLine() {
  for (;;) {
    // With buffered_ "ab\ncd", this returns "ab\n" and keeps "cd" for the next call.
    const auto nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl + 1);
      buffered_.erase(0, nl + 1);
      return line;
    }
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    // At end of file or on an error, returns the unterminated rest and empties the buffer, so
    // later calls return "".
    if (n <= 0) return std::exchange(buffered_, {});
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

ProgramResult RunningProgram::finish() {
  ProgramResult result;
  if (in_ >= 0) ::close(std::exchange(in_, -1));
  // Text that readLine already pulled from the pipe but did not return stays at the front of the
  // output.
  result.out = buffered_ + readAll(out_);
  ::close(std::exchange(out_, -1));
  result.status = waitStatus(std::exchange(pid_, -1));
  return result;
}

std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  // This list is searched only when PATH is unset.
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // The <= also tries the entry after the last colon. "/a::/b" gives "/a", then an empty entry
  // (skipped because end equals start), then "/b".
  while (start <= rest.size()) {
    const size_t end = std::min(rest.find(':', start), rest.size());
    const std::string candidate = rest.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  throw std::runtime_error(name + " is not on the PATH");
}

std::string builtProgram(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path) throw std::runtime_error(std::string(variable) + " is not set");
  return path;
}

}  // namespace merbit::testing
