/*
 * Checks UserDefaults: where the domain file lives, that updates create a private folder and file
 * with nothing else left beside them, that corrupt content reads as an empty object and is
 * overwritten, and that a blocked folder path makes update throw.
 */
#include "app/util/user_defaults.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::TempDir;

// Masks to the permission, setuid, setgid and sticky bits, so the results compare against plain
// octal modes such as 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Only an absolute XDG_CONFIG_HOME is used; an empty or relative one falls back to .config under
// the home folder.
TEST(UserDefaultsTest, DomainFileFollowsXdgConfigHome) {
  EXPECT_EQ(UserDefaults::domainFile({{"XDG_CONFIG_HOME", "/cfg"}}, "/home/u", "net.merbit.app"),
            "/cfg/merbit/net.merbit.app.json");
  EXPECT_EQ(UserDefaults::domainFile({}, "/home/u", "d"), "/home/u/.config/merbit/d.json");
  EXPECT_EQ(UserDefaults::domainFile({{"XDG_CONFIG_HOME", ""}}, "/home/u", "d"),
            "/home/u/.config/merbit/d.json");
  EXPECT_EQ(UserDefaults::domainFile({{"XDG_CONFIG_HOME", "rel/cfg"}}, "/home/u", "d"),
            "/home/u/.config/merbit/d.json");
}

TEST(UserDefaultsTest, SavesPrivatelyAndAtomically) {
  TempDir dir;
  const std::string folder = dir.path() + "/config/merbit";
  const UserDefaults defaults(folder + "/d.json");
  // The folder does not exist yet, so read gives an empty object instead of failing.
  EXPECT_EQ(defaults.read(), nlohmann::json::object());
  EXPECT_TRUE(defaults.value("k").is_null());

  defaults.update([](nlohmann::json& o) { o["k"] = "v"; });
  // Each update reads the file again, so the second update keeps k.
  defaults.update([](nlohmann::json& o) { o["n"] = 2; });
  EXPECT_EQ(defaults.value("k"), "v");
  EXPECT_EQ(defaults.value("n"), 2);
  EXPECT_EQ(modeOf(defaults.path()), 0600u);
  EXPECT_EQ(modeOf(folder), 0700u);
  // Nothing but the file itself is left behind.
  size_t entries = 0;
  // One entry shows that the save left no temporary file in the folder.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(UserDefaultsTest, CorruptFileReadsAsEmptyAndIsReplacedAtTheNextSave) {
  TempDir dir;
  for (const char* bad : {"{\"k\": ", "[1, 2]", "\"text\"", "\xff\xfe"}) {
    const std::string file = dir.write("d.json", bad);
    ::chmod(file.c_str(), 0644);
    const UserDefaults defaults(file);
    EXPECT_EQ(defaults.read(), nlohmann::json::object()) << bad;
    defaults.update([](nlohmann::json& o) { o["k"] = 1; });
    // The save writes compact JSON with a trailing line break, whatever the file held before.
    EXPECT_EQ(readFile(file), "{\"k\":1}\n");
    EXPECT_EQ(modeOf(file), 0600u);
  }
}

TEST(UserDefaultsTest, UnwritableFolderThrowsAndKeepsTheFile) {
  TempDir dir;
  // A plain file sits where a folder is needed, so creating the folder fails and the file is left
  // untouched.
  const std::string file = dir.write("blocked", "not a folder");
  const UserDefaults defaults(file + "/d.json");
  EXPECT_THROW(defaults.update([](nlohmann::json& o) { o["k"] = 1; }), std::runtime_error);
  EXPECT_EQ(readFile(file), "not a folder");
}

}  // namespace
}  // namespace merbit
