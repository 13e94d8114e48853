// The app lock between real processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/recovery/app_lock.hpp"
#include "app/util/files.hpp"
#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::RunningProgram;
using testing::runProgram;
using testing::TempDir;

// One running copy holds the lock and writes its pid over a longer stale id; a second copy reports
// it busy, another home stays free, and the lock is free again once the first copy ends.
TEST(AppLockModeTest, SecondCopySeesTheFirstUntilItEnds) {
  TempDir parent;
  const std::string home = parent.path() + "/new/home";  // made on the way
  auto env = baseEnv();
  env["MERBIT_HOME"] = home;
  const auto bin = builtProgram("MERBIT_BIN");
  parent.write("new/home/merbit-app.lock", "123456789012\n");  // a longer, stale id

  RunningProgram first(bin, {"--app-lock"}, env);
  ASSERT_EQ(first.readLine(), "held\n");
  EXPECT_EQ(readFile(home + "/merbit-app.lock"), std::to_string(first.pid()) + "\n");

  const auto second = runProgram(bin, {"--app-lock"}, env);
  EXPECT_EQ(second.out, "busy " + std::to_string(first.pid()) + "\n");
  EXPECT_EQ(second.status, 1);

  // Another office home is not excluded.
  auto otherEnv = env;
  otherEnv["MERBIT_HOME"] = parent.path() + "/other";
  // Empty standard input lets this copy end right after printing "held", since the mode holds the
  // lock until its input ends.
  EXPECT_EQ(runProgram(bin, {"--app-lock"}, otherEnv, "").out, "held\n");

  EXPECT_EQ(first.finish().status, 0);
  const auto third = runProgram(bin, {"--app-lock"}, env, "");
  EXPECT_EQ(third.out, "held\n");
  EXPECT_EQ(third.status, 0);
}

// A folder at the lock path makes opening fail; the mode prints the system's message and status 2.
TEST(AppLockModeTest, FailsWhenTheFileCannotBeOpened) {
  TempDir parent;
  std::filesystem::create_directory(parent.path() + "/merbit-app.lock");  // a folder in the way
  auto env = baseEnv();
  env["MERBIT_HOME"] = parent.path();
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--app-lock"}, env, "");
  EXPECT_EQ(result.out, "failed Is a directory\n");
  EXPECT_EQ(result.status, 2);
}

struct HolderCase {
  std::string content;
  std::string out;
};

// Names each parameter by its file content in gtest output.
void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.content;
}

class LockHolderTest : public ::testing::TestWithParam<HolderCase> {};

// The holder here is this test process, through a descriptor of its own.
TEST_P(LockHolderTest, ReadsTheHoldersIdAsTheFileStatesIt) {
  TempDir home;
  const auto path = home.write("merbit-app.lock", GetParam().content);
  // The exclusive flock on this descriptor makes the program find the lock taken and read the
  // holder's id from the file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  EXPECT_EQ(runProgram(builtProgram("MERBIT_BIN"), {"--app-lock"}, env, "").out, GetParam().out);
  ::close(fd);
}

// Leading spaces and a plus sign still read as 4711 and a negative id prints as given, while text,
// an empty file, two numbers or a value just past the 32-bit range give "none".
INSTANTIATE_TEST_SUITE_P(
    Table, LockHolderTest,
    ::testing::Values(HolderCase{"  4711\n", "busy 4711\n"}, HolderCase{"+4711", "busy 4711\n"},
                      HolderCase{"-12\n", "busy -12\n"}, HolderCase{"abc\n", "busy none\n"},
                      HolderCase{"", "busy none\n"}, HolderCase{"4711 4712\n", "busy none\n"},
                      HolderCase{"2147483648\n", "busy none\n"}));

}  // namespace
}  // namespace merbit
