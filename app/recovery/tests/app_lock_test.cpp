// The app lock's file is the app's own: links and other names in its place
// are refused untouched, and the lock follows the office home it guards.
#include "app/recovery/app_lock.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/recovery/start_fresh.hpp"
#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Whether another open of the file could lock it now.
bool lockedElsewhere(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

TEST(AppLockTest, ALinkInPlaceOfTheLockIsRefusedAndItsTargetKept) {
  TempDir dir;
  const std::string victim = dir.write("victim.txt", "keep me\n");
  const std::string home = dir.path() + "/home";
  fs::create_directories(home);
  fs::create_symlink(victim, home + "/merbit-app.lock");
  const AppLock lock = takeAppLock(home);
  ASSERT_TRUE(std::holds_alternative<LockFailed>(lock));
  EXPECT_EQ(std::get<LockFailed>(lock).message, "Too many levels of symbolic links");
  EXPECT_EQ(readFile(victim), "keep me\n");
  EXPECT_EQ(appLockFd(), -1);
}

TEST(AppLockTest, ADanglingLinkMakesNoFileOutsideTheHome) {
  TempDir dir;
  const std::string home = dir.path() + "/home";
  fs::create_directories(home);
  const std::string outside = dir.path() + "/outside.lock";
  fs::create_symlink(outside, home + "/merbit-app.lock");
  EXPECT_TRUE(std::holds_alternative<LockFailed>(takeAppLock(home)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
}

TEST(AppLockTest, FilesThatAreNoPlainFileOfItsOwnAreRefused) {
  TempDir dir;
  const std::string fifoHome = dir.path() + "/fifo";
  fs::create_directories(fifoHome);
  ASSERT_EQ(::mkfifo((fifoHome + "/merbit-app.lock").c_str(), 0644), 0);
  const AppLock fifo = takeAppLock(fifoHome);
  ASSERT_TRUE(std::holds_alternative<LockFailed>(fifo));
  EXPECT_EQ(std::get<LockFailed>(fifo).message, "not a regular file");

  const std::string victim = dir.write("victim.txt", "keep me\n");
  const std::string linkedHome = dir.path() + "/linked";
  fs::create_directories(linkedHome);
  fs::create_hard_link(victim, linkedHome + "/merbit-app.lock");
  const AppLock linked = takeAppLock(linkedHome);
  ASSERT_TRUE(std::holds_alternative<LockFailed>(linked));
  EXPECT_EQ(std::get<LockFailed>(linked).message, "the lock file has other names (hard links)");
  EXPECT_EQ(readFile(victim), "keep me\n");
}

// Start fresh moves the home, and the held lock file with it. Taken again on
// the new home, the lock guards that one and the old lock is let go.
TEST(AppLockTest, TakenAgainAfterStartFreshTheNewHomeIsGuarded) {
  TempDir dir;
  const std::string home = dir.path() + "/Merbit";
  ASSERT_TRUE(std::holds_alternative<LockHeld>(takeAppLock(home)));
  const int first = appLockFd();
  ASSERT_GE(first, 0);

  const auto moved = setHomeAside(home, 0, false);
  ASSERT_TRUE(std::holds_alternative<std::string>(moved));
  const std::string aside = std::get<std::string>(moved);
  // The new home starts without a lock: unguarded until it is taken again.
  EXPECT_FALSE(fs::exists(home + "/merbit-app.lock"));
  EXPECT_TRUE(lockedElsewhere(aside + "/merbit-app.lock"));

  ASSERT_TRUE(std::holds_alternative<LockHeld>(takeAppLock(home)));
  EXPECT_NE(appLockFd(), -1);
  EXPECT_TRUE(lockedElsewhere(home + "/merbit-app.lock"));
  EXPECT_FALSE(lockedElsewhere(aside + "/merbit-app.lock"));
  EXPECT_EQ(readFile(home + "/merbit-app.lock"), std::to_string(::getpid()) + "\n");
  // A second copy of the app (another open of the file) finds it busy.
  const AppLock second = takeAppLock(home);
  ASSERT_TRUE(std::holds_alternative<LockBusy>(second));
  EXPECT_EQ(std::get<LockBusy>(second).pid, ::getpid());
}

}  // namespace
}  // namespace merbit
