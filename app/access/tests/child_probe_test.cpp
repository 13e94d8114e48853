#include "app/access/child_probe.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/util/files.hpp"
#include "app/util/process_values.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::TempDir;

// The values of this process, as the program computes them.
const ProcessValues& processValues() {
  static const ProcessValues values = computeValues(currentInput(environ));
  return values;
}

// The default limit is one these scripts meet however loaded the machine.
ChildOutcome shell(const std::string& script, double seconds = 120,
                   const ProcessValues& values = processValues()) {
  return runChild(values, "/bin/sh", {"-c", script}, seconds);
}

TEST(ChildProbeTest, ExitAndErrorTextDecide) {
  auto outcome = shell("exit 0");
  EXPECT_EQ(outcome.word, AccessWord::allowed);
  EXPECT_EQ(outcome.refused, 0);
  EXPECT_GT(outcome.seconds, 0);

  outcome =
      shell("printf 'a: Operation not permitted\\nb: Operation not permitted\\n' >&2; exit 1");
  EXPECT_EQ(outcome.word, AccessWord::notAllowed);
  EXPECT_EQ(outcome.refused, 2);

  EXPECT_EQ(shell("echo 'ls: x: No such file or directory' >&2; exit 2").word,
            AccessWord::notOnThisMac);
  EXPECT_EQ(shell("exit 3").word, AccessWord::couldNotCheck);
  // Standard output is the null device: text there does not count.
  EXPECT_EQ(shell("echo 'Operation not permitted'; exit 1").word, AccessWord::couldNotCheck);
}

TEST(ChildProbeTest, InvalidUtf8InTheErrorTextIsRepaired) {
  EXPECT_EQ(shell("printf '\\377\\376 x: Operation not permitted\\n' >&2; exit 1").word,
            AccessWord::notAllowed);
}

TEST(ChildProbeTest, ChildGetsExactlyThreeVariables) {
  ::setenv("MERBIT_ACCESS_LEAK", "1", 1);
  // HOME is the home of the values given, not the process's own.
  ProcessValues values = processValues();
  values.userHome = "/tmp/merbit-child-home";
  // The shell adds PWD (and some shells SHLVL) itself; everything else comes from the app.
  const auto outcome = shell(
      "test \"$(env | grep -v -e '^PWD=' -e '^SHLVL=' -e '^_=' | sort | tr '\\n' ' ')\" = "
      "\"HOME=" +
          values.userHome + " LANG=en_US.UTF-8 USER=$(id -un) \" || exit 3",
      120, values);
  ::unsetenv("MERBIT_ACCESS_LEAK");
  EXPECT_EQ(outcome.word, AccessWord::allowed);
}

TEST(ChildProbeTest, MissingProgramCannotBeChecked) {
  const auto outcome = runChild(processValues(), "/nonexistent/program", {});
  EXPECT_EQ(outcome.word, AccessWord::couldNotCheck);
  EXPECT_EQ(outcome.seconds, 0);
}

TEST(ChildProbeTest, ChildPastTheLimitIsKilled) {
  TempDir dir;
  const std::string pidFile = dir.path() + "/pid";
  // The shell must write its pid within the limit: one start of /bin/sh, far
  // below it even beside other heavy tests.
  constexpr double kLimit = 3;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = shell("echo $$ > " + pidFile + "; exec sleep 300", kLimit);
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(outcome.word, AccessWord::couldNotCheck);
  EXPECT_GE(outcome.seconds, kLimit);
  EXPECT_LT(waited, 120);  // ended at the limit, not waited out
  // The child is gone soon after (its reaper collects it).
  const auto pidText = readFile(pidFile);
  ASSERT_TRUE(pidText);
  const pid_t pid = std::stoi(*pidText);
  ASSERT_GT(pid, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < until) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone);
}

TEST(ChildProbeTest, ChildReadListsFoldersAndReadsFiles) {
  TempDir dir;
  dir.write("sub/file", "x");
  dir.write("empty", "");
  EXPECT_EQ(childRead(processValues(), dir.path() + "/sub", true), AccessWord::allowed);
  EXPECT_EQ(childRead(processValues(), dir.path() + "/sub/file", false), AccessWord::allowed);
  EXPECT_EQ(childRead(processValues(), dir.path() + "/empty", false), AccessWord::allowed);
  EXPECT_EQ(childRead(processValues(), dir.path() + "/missing", true), AccessWord::notOnThisMac);
  EXPECT_EQ(childRead(processValues(), dir.path() + "/missing", false), AccessWord::notOnThisMac);
  // A name that looks like an option is still a path.
  EXPECT_EQ(childRead(processValues(), "-l", false), AccessWord::notOnThisMac);
}

}  // namespace
}  // namespace merbit
