// Setting the office home aside: the date of its name, and the rename where
// the file system has no exclusive one.
#include "app/recovery/start_fresh.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>

#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class StartFreshTest : public ::testing::Test {
 protected:
  // Fixes the zone to UTC so the local-time names below are the same on every machine; tzset makes
  // the new TZ take effect.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(StartFreshTest, MomentsOnlyWithinTheCalendarOfFourDigitYears) {
  struct Case {
    double seconds;
    std::optional<std::string> name;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Names read Merbit-old-YYYY-MM-DD-HHMM. For example, 1796962260.9 drops its fraction and
  // seconds to give 2026-12-11-0411. Only years 0001 to 9999 are named.
  const Case cases[] = {
      {0, "Merbit-old-1970-01-01-0000"},
      {-1, "Merbit-old-1969-12-31-2359"},
      {1796962260.9, "Merbit-old-2026-12-11-0411"},
      {253402300799, "Merbit-old-9999-12-31-2359"},  // the last minute of year 9999
      {253402300800, std::nullopt},                  // year 10000
      {-62135596800, "Merbit-old-0001-01-01-0000"},
      {-62135596801, std::nullopt},  // year 0
      {1e17, std::nullopt},          // fits time_t; localtime_r cannot name the year
      {1e300, std::nullopt},         // beyond time_t
      {-1e300, std::nullopt},
      {inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    // asideMoment turns seconds into a time_t or gives none for NaN, infinities and values beyond
    // time_t; asideName then gives none for a year it cannot write in four digits.
    const auto moment = asideMoment(c.seconds);
    EXPECT_EQ(moment ? asideName(*moment) : std::nullopt, c.name) << c.seconds;
  }
  // The time_t extremes are passed straight to asideName and get no name either.
  EXPECT_EQ(asideName(std::numeric_limits<std::time_t>::max()), std::nullopt);
  EXPECT_EQ(asideName(std::numeric_limits<std::time_t>::min()), std::nullopt);
}

TEST_F(StartFreshTest, AMomentWithoutADateMovesNothing) {
  TempDir dir;
  const std::string home = dir.write("Merbit/company.json", "{}");
  // With no name for the moment, the home is not moved and the error says so.
  const auto result =
      setHomeAside(dir.path() + "/Merbit", std::numeric_limits<std::time_t>::max(), false);
  ASSERT_TRUE(std::holds_alternative<ShellError>(result));
  EXPECT_EQ(std::get<ShellError>(result).description(),
            "The old office could not be set aside: the date is out of range. Nothing changed.");
  EXPECT_TRUE(fs::exists(home));
}

// What NFS, CIFS and FUSE answer to renameat2 with RENAME_NOREPLACE.
int noExclusiveRename(const char*, const char*) {
  // EINVAL is the refusal that makes renameWithoutReplacing fall back to its checked rename.
  errno = EINVAL;
  return -1;
}
int exclusiveRenameRefused(const char*, const char*) {
  // EXDEV is returned to the caller as it is, with no fallback.
  errno = EXDEV;
  return -1;
}

TEST_F(StartFreshTest, WithoutAnExclusiveRenameTheCheckedRenameIsUsed) {
  TempDir dir;
  dir.write("Merbit/company.json", "{}");
  dir.write("Merbit-old-1970-01-01-0000/kept.txt", "an older office");
  // The fourth argument replaces the exclusive rename. Because the dated name is taken, the
  // checked rename moves on to the "-2" suffix.
  const auto result = setHomeAside(dir.path() + "/Merbit", 0, false, noExclusiveRename);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), dir.path() + "/Merbit-old-1970-01-01-0000-2");
  EXPECT_TRUE(fs::exists(dir.path() + "/Merbit-old-1970-01-01-0000-2/company.json"));
  EXPECT_EQ(readFile(dir.path() + "/Merbit-old-1970-01-01-0000/kept.txt"), "an older office");
  // The home path is left behind as an empty folder for the fresh start.
  EXPECT_TRUE(fs::is_empty(dir.path() + "/Merbit"));
}

TEST_F(StartFreshTest, TheCheckedRenameNeverReplacesATarget) {
  TempDir dir;
  dir.write("from/a.txt", "a");
  dir.write("to/b.txt", "b");
  const std::string from = dir.path() + "/from", to = dir.path() + "/to";
  // An existing target folder gives EEXIST, and nothing moves.
  EXPECT_EQ(renameWithoutReplacing(from, to, noExclusiveRename), -1);
  EXPECT_EQ(errno, EEXIST);
  // A dangling link counts as taken too.
  fs::create_symlink(dir.path() + "/nowhere", dir.path() + "/link");
  // The existence check must not follow the link, or the missing target would look free.
  EXPECT_EQ(renameWithoutReplacing(from, dir.path() + "/link", noExclusiveRename), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(renameWithoutReplacing(from, dir.path() + "/free", noExclusiveRename), 0);
  EXPECT_EQ(readFile(dir.path() + "/free/a.txt"), "a");
  // Other refusals of the exclusive rename are answers, not a reason to fall back.
  EXPECT_EQ(
      renameWithoutReplacing(dir.path() + "/free", dir.path() + "/again", exclusiveRenameRefused),
      -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_TRUE(fs::exists(dir.path() + "/free"));
}

TEST_F(StartFreshTest, TheRealExclusiveRenameKeepsAnExistingTarget) {
  TempDir dir;
  dir.write("from/a.txt", "a");
  dir.write("to/b.txt", "b");
  // Without a fourth argument the real exclusive rename runs; on this temporary file system it
  // refuses with EEXIST itself.
  EXPECT_EQ(renameWithoutReplacing(dir.path() + "/from", dir.path() + "/to"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readFile(dir.path() + "/to/b.txt"), "b");
}

}  // namespace
}  // namespace merbit
