/*
 * Tests ChildProcess by spawning real programs. It checks the exact environment and working
 * folder, exit codes and signals seen through wait and through the exit callback, piped standard
 * input with output sent to a given descriptor, and the errno thrown for a missing program.
 */
#include "app/util/child_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

// Reads until end of file, so it returns only after every holder of the pipe's write end has
// closed it.
std::string readAll(UniqueFd fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

SpawnSpec shell(const std::string& script) {
  // The environment holds only PATH, which sh needs to find commands such as sleep and pwd.
  return SpawnSpec{"/bin/sh", {"-c", script}, {{"PATH", "/usr/bin:/bin"}}, {}};
}

TEST(ChildProcessTest, ExactEnvironmentWorkingFolderAndOutput) {
  // The child must see exactly A and B, in the order A then B, although the spec lists B first.
  auto spec = SpawnSpec{"/usr/bin/env", {}, {{"B", "2"}, {"A", "1"}}, "/"};
  spec.out = PipeStream{};
  auto child = ChildProcess::spawn(spec);
  EXPECT_EQ(readAll(child.takeStdout()), "A=1\nB=2\n");
  EXPECT_EQ(child.wait(), (ExitStatus{0, Termination::exit}));

  auto pwd = shell("pwd");
  pwd.workingDir = "/tmp";
  pwd.out = PipeStream{};
  auto inFolder = ChildProcess::spawn(pwd);
  EXPECT_EQ(readAll(inFolder.takeStdout()), "/tmp\n");
}

TEST(ChildProcessTest, ReportsExitCodesAndSignals) {
  std::atomic<int> reported{-1};
  auto exits = ChildProcess::spawn(shell("exit 3"), [&](ExitStatus s) { reported = s.code; });
  EXPECT_EQ(exits.wait(), (ExitStatus{3, Termination::exit}));
  while (reported.load() == -1) std::this_thread::yield();
  EXPECT_EQ(reported.load(), 3);

  auto sleeper = ChildProcess::spawn(shell("sleep 30"));
  // With the child still asleep, a 0.05-second waitFor must return none.
  EXPECT_EQ(sleeper.waitFor(0.05), std::nullopt);
  EXPECT_TRUE(sleeper.running());
  EXPECT_TRUE(sleeper.signal(SIGKILL));
  EXPECT_EQ(sleeper.wait(), (ExitStatus{SIGKILL, Termination::signal}));
  // Once the child is reaped, signal reports false.
  EXPECT_FALSE(sleeper.signal(SIGTERM));  // already reaped
}

TEST(ChildProcessTest, StandardInputPipeAndGivenDescriptor) {
  testing::TempDir dir;
  const auto path = dir.write("log", "");
  UniqueFd log(::open(path.c_str(), O_WRONLY | O_APPEND));
  auto spec = shell("cat; echo to-err >&2");
  spec.in = PipeStream{};
  spec.out = FdStream{log.get()};
  spec.err = FdStream{log.get()};
  auto child = ChildProcess::spawn(spec);
  {
    UniqueFd in = child.takeStdin();
    ASSERT_EQ(::write(in.get(), "fed\n", 4), 4);
  }
  EXPECT_EQ(child.wait().code, 0);
  char buf[64] = {};
  UniqueFd readBack(::open(path.c_str(), O_RDONLY));
  ASSERT_GT(::read(readBack.get(), buf, sizeof buf), 0);
  // Both streams share one append descriptor, so cat's output comes before the later echo to
  // standard error.
  EXPECT_STREQ(buf, "fed\nto-err\n");
}

TEST(ChildProcessTest, MissingProgramThrowsItsErrno) {
  try {
    // spawn throws std::system_error carrying the errno of the failed start.
    ChildProcess::spawn(SpawnSpec{"/nonexistent/program", {}, {}, {}});
    FAIL() << "started a missing program";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace merbit
