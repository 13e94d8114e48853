// The desktop's Downloads folder from user-dirs.dirs.
#include "app/util/user_dirs.hpp"

#include <gtest/gtest.h>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

// Each text is read for the DOWNLOAD key with /h as home. $HOME expands only at the start and only
// when a slash or the end follows, backslash escapes are undone, a trailing slash is dropped,
// spaces around the key and a trailing comment are allowed, and the last matching line wins.
TEST(UserDirs, ReadsTheKeyAsXdgUserDirsWritesIt) {
  const struct {
    std::string text;
    std::optional<std::string> folder;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n", "/h/İndirilenler"},
      {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Masaüstü\"\n"
       "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       "/h/Downloads"},
      {"XDG_DOWNLOAD_DIR=\"/data/in\"", "/data/in"},  // no final line break
      {"  XDG_DOWNLOAD_DIR = \"$HOME/a b/\"  # spaced\n", "/h/a b"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/say \\\"hi\\\" \\$x\"\n", "/h/say \"hi\" $x"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\"\nXDG_DOWNLOAD_DIR=\"$HOME/b\"\n", "/h/b"},  // the last wins
      // Malformed or absent: none.
      {"", std::nullopt},
      {"XDG_DOWNLOAD_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"relative/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/open\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\" trailing\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"$HOME/a\"\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"$HOME/a\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEx\"\n", std::nullopt},
      // The home folder itself means "none".
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", std::nullopt},
  };
  // DOWNLOAD selects XDG_DOWNLOAD_DIR, so a longer key or a commented-out line never matches.
  for (const auto& c : cases) {
    EXPECT_EQ(userDirFromText(c.text, "DOWNLOAD", "/h"), c.folder) << c.text;
  }
}

TEST(UserDirs, DownloadsFollowsXdgConfigHomeElseDefaultsToDownloads) {
  testing::TempDir dir;
  const std::string home = dir.path() + "/home";
  EXPECT_EQ(downloadsFolder({}, home), home + "/Downloads");
  dir.write("home/.config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
  EXPECT_EQ(downloadsFolder({}, home), home + "/İndirilenler");
  // The relative XDG_CONFIG_HOME is ignored, so the file under the home folder's .config is still
  // used.
  EXPECT_EQ(downloadsFolder({{"XDG_CONFIG_HOME", "relative"}}, home), home + "/İndirilenler");
  dir.write("conf/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"/mnt/in\"\n");
  EXPECT_EQ(downloadsFolder({{"XDG_CONFIG_HOME", dir.path() + "/conf"}}, home), "/mnt/in");
  // A file far larger than any real one is not read.
  dir.write("big/user-dirs.dirs", std::string(1 << 20, '#'));
  // Since the oversized file is skipped, the result is the default Downloads folder, not an error.
  EXPECT_EQ(downloadsFolder({{"XDG_CONFIG_HOME", dir.path() + "/big"}}, home), home + "/Downloads");
}

}  // namespace
}  // namespace merbit
