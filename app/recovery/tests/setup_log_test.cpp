// Saving the setup log with a script that misbehaves: it ignores SIGTERM,
// leaves children holding its pipes, or floods them. Every run ends within
// the limit and the grace, and leaves no process, thread or descriptor.
#include "app/recovery/setup_log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t entries(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// Polls until the condition holds; the bound only ends a hang.
bool eventually(const std::function<bool()>& condition) {
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (!condition()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Gone, or dead and waiting to be collected by whoever adopted it.
bool gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  const auto stat = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

struct ScriptCase {
  std::string name;
  std::string body;  // a shell script in place of node; $HOME_DIR is the office home
  double limit;
  bool saved;
  // Seconds: far below the 300 s that waiting for what the script left
  // running would take, so only a hang reaches it, not a loaded machine.
  double endsWithin;
};

void PrintTo(const ScriptCase& c, std::ostream* os) {
  *os << c.name;
}

class SetupLogScriptTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(SetupLogScriptTest, EndsInTimeAndLeavesNothingBehind) {
  const ScriptCase& c = GetParam();
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  const std::string saved = dir.write("home/merbit-setup-log.txt", "the log");
  const std::string node = dir.write(
      "node", "#!/bin/sh\nHOME_DIR='" + home + "'\nPIDS='" + dir.path() + "/pids'\n" + c.body);
  ::chmod(node.c_str(), 0755);
  ProcessValues v;
  v.nodePath = node;
  v.tsxLoader = "file:///nowhere/loader.mjs";
  v.serverDir = dir.path();
  v.homeDir = home;

  const size_t fdsBefore = entries("/proc/self/fd");
  const size_t threadsBefore = entries("/proc/self/task");
  const auto start = Clock::now();
  const auto result = saveSetupLog(SetupLogRun{v, "/usr/bin:/bin", c.limit});
  const double took = std::chrono::duration<double>(Clock::now() - start).count();

  EXPECT_EQ(result, c.saved ? std::optional(saved) : std::nullopt);
  EXPECT_LT(took, c.endsWithin);
  EXPECT_EQ(entries("/proc/self/fd"), fdsBefore);
  // The child's reaper ends once the killed child is collected.
  EXPECT_TRUE(eventually([&] { return entries("/proc/self/task") <= threadsBefore; }));
  EXPECT_EQ(entries("/proc/self/task"), threadsBefore);
  // Every process the script started (their ids are in the pids file) is gone.
  const std::string ids = readFile(dir.path() + "/pids").value_or("");
  size_t at = 0;
  while (at < ids.size()) {
    const size_t end = ids.find('\n', at);
    const pid_t pid = std::stoi(ids.substr(at, end - at));
    EXPECT_TRUE(eventually([&] { return gone(pid); })) << "process " << pid << " outlived the save";
    at = end == std::string::npos ? ids.size() : end + 1;
  }
}

// A script that ends by itself gets a limit it meets however loaded the
// machine; the one that never ends runs into a short one. The grace is 2 s.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupLogScriptTest,
    ::testing::Values(
        ScriptCase{"good", "echo \"MERBIT_SETUP_LOG $HOME_DIR/merbit-setup-log.txt\"\n", 120, true,
                   60},
        ScriptCase{"ignores_sigterm",
                   "trap '' TERM\necho $$ >> \"$PIDS\"\nsleep 300 &\necho $! >> \"$PIDS\"\n"
                   "while :; do sleep 1; done\n",
                   1, false, 60},
        ScriptCase{"child_keeps_the_pipes",
                   "sh -c 'trap \"\" TERM; sleep 300' &\necho $! >> \"$PIDS\"\n"
                   "echo \"MERBIT_SETUP_LOG $HOME_DIR/merbit-setup-log.txt\"\nexit 0\n",
                   120, true, 60},
        ScriptCase{"floods_both_pipes",
                   "echo \"MERBIT_SETUP_LOG $HOME_DIR/merbit-setup-log.txt\"\n"
                   "head -c 20000000 /dev/zero\nhead -c 20000000 /dev/zero >&2\n",
                   120, true, 60},
        ScriptCase{"fails_with_a_flood_of_errors", "head -c 20000000 /dev/zero >&2\nexit 3\n", 120,
                   false, 60}),
    [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace merbit
