// The command-line modes over the server's log and environment.
#include <gtest/gtest.h>

#include "app/server/tests/test_office.hpp"
#include "app/util/files.hpp"
#include "app/util/text.hpp"
#include "testing/cpp/program.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::runProgram;
using testing::TempDir;

// Runs the built program with the base environment. MERBIT_HOME is added only for a non-null home;
// passing nullptr leaves it unset.
testing::ProgramResult merbit(const std::vector<std::string>& args, const TempDir* home) {
  auto env = baseEnv();
  if (home) env["MERBIT_HOME"] = home->path();
  return runProgram(builtProgram("MERBIT_BIN"), args, env);
}

TEST(KeepLastLogModeTest, KeptOrTheFailure) {
  TempDir home;
  // With no server.log yet, the mode still answers "kept".
  EXPECT_EQ(merbit({"--keep-last-log"}, &home).out, "kept\n");
  home.write("server.log", "last run\n");
  const auto kept = merbit({"--keep-last-log"}, &home);
  EXPECT_EQ(kept.out, "kept\n");
  EXPECT_EQ(kept.status, 0);
  // The previous run's text ends up in server.prev.log.
  EXPECT_EQ(readFile(home.path() + "/server.prev.log"), "last run\n");

  home.write("server.log", "again\n");
  std::filesystem::remove(home.path() + "/server.prev.log");
  // Writing a file inside server.prev.log makes it a folder. Keeping then fails with the system's
  // error text and status 1.
  home.write("server.prev.log/x", "");
  const auto failed = merbit({"--keep-last-log"}, &home);
  EXPECT_EQ(failed.out, "fail: Is a directory\n");
  EXPECT_EQ(failed.status, 1);
}

TEST(ServerEnvModeTest, ElevenLinesInOrder) {
  TempDir home;
  const auto result = merbit({"--server-env"}, &home);
  EXPECT_EQ(result.status, 0);
  const auto lines = split(result.out, '\n', true);
  ASSERT_EQ(lines.size(), 11u) << result.out;
  const std::vector<std::string> names{"PATH",           "MERBIT_GIT_BIN", "GIT_CONFIG_NOSYSTEM",
                                       "USER",           "LOGNAME",        "AGENT_OFFICE_HOME",
                                       "MERBIT_RECORDS", "MERBIT_APP",     "MERBIT_COUNTS_KEY",
                                       "MERBIT_BATCH",   "MERBIT_HOME"};
  // Each line must begin with its name followed by "=", in exactly this order.
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(names[i] + "=")) << lines[i];
  }
  // The PATH line carries the bundle's git folder.
  EXPECT_NE(lines[0].find("/Contents/Resources/git/bin"), std::string::npos) << lines[0];
  // The variable is present with an empty value.
  EXPECT_EQ(lines[2], "GIT_CONFIG_NOSYSTEM=");
  EXPECT_EQ(lines[5], "AGENT_OFFICE_HOME=" + home.path() + "/office-home");
  EXPECT_EQ(lines[6], "MERBIT_RECORDS=" + home.path() + "/records");
  EXPECT_EQ(lines[10], "MERBIT_HOME=" + home.path());

  // A server that cannot be made has no environment.
  home.write("company.json", R"({"port": 80})");
  std::string empty;
  for (const auto& name : names) empty += name + "=\n";
  EXPECT_EQ(merbit({"--server-env"}, &home).out, empty);
}

TEST(CheckModeTest, RefusesWithoutMerbitHome) {
  const auto result = merbit({"--check"}, nullptr);
  // Status 2 keeps this refusal apart from the status 1 of a failed keep.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.out,
      "fail: --check needs MERBIT_HOME (a temp folder), so it never touches this computer's own "
      "Merbit log\n");
}

}  // namespace
}  // namespace merbit
