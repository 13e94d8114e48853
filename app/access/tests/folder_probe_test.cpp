/*
 * Tests the folder checks, each on its own temporary tree so no state is shared. probeFolder turns
 * the result of opening a path into an access word. folderNames lists a folder's entries that are
 * not hidden, along with the open error. The container probes choose which app container under a
 * home folder to check.
 */
#include "app/access/folder_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::TempDir;

TEST(FolderProbeTest, WordFollowsTheOpenError) {
  TempDir dir;
  dir.write("file", "x");
  EXPECT_EQ(probeFolder(dir.path()).word, AccessWord::allowed);
  EXPECT_EQ(probeFolder(dir.path() + "/missing").word, AccessWord::notOnThisMac);
  // A regular file opened as a folder fails with ENOTDIR, and that gives the same word as a
  // missing path, not a refusal.
  EXPECT_EQ(probeFolder(dir.path() + "/file").word, AccessWord::notOnThisMac);  // ENOTDIR
  const auto result = probeFolder(dir.path());
  EXPECT_TRUE(result.note.empty());
  EXPECT_GE(result.seconds, 0);
}

TEST(FolderProbeTest, ListingLeavesOutHiddenEntries) {
  TempDir dir;
  dir.write(".hidden", "");
  // Writing .also/x makes a hidden folder; neither it nor the hidden file may appear in the
  // listing.
  dir.write(".also/x", "");
  auto listing = folderNames(dir.path());
  EXPECT_TRUE(listing.names.empty());
  EXPECT_EQ(listing.error, 0);

  dir.write("b", "");
  dir.write("a/x", "");
  listing = folderNames(dir.path());
  // The test does not rely on the listing's order, so the names are sorted before comparing.
  std::sort(listing.names.begin(), listing.names.end());
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a", "b"}));

  listing = folderNames(dir.path() + "/missing");
  EXPECT_TRUE(listing.names.empty());
  EXPECT_EQ(listing.error, ENOENT);
}

TEST(FolderProbeTest, OtherAppDataIsNotProtectedHere) {
  TempDir home;
  home.write("Library/Containers/org.other/Data/x", "");
  // Even with another app's container present, this probe gives notOnThisMac with zero seconds and
  // no note.
  const auto result = probeOtherAppData(home.path());
  EXPECT_EQ(result.word, AccessWord::notOnThisMac);
  EXPECT_EQ(result.seconds, 0);
  EXPECT_TRUE(result.note.empty());
}

TEST(FolderProbeTest, ContainerCheckPrefersOtherAppsAndSkipsItsOwn) {
  TempDir home;
  const std::string own = "net.merbit.app";
  // No containers folder, or only the app's own container: nothing to check.
  EXPECT_EQ(probeContainers(home.path(), own).word, AccessWord::notOnThisMac);
  home.write("Library/Containers/" + own + "/Data/x", "");
  EXPECT_EQ(probeContainers(home.path(), own).word, AccessWord::notOnThisMac);

  home.write("Library/Containers/com.apple.notes/Data/x", "");
  auto result = probeContainers(home.path(), own);
  EXPECT_EQ(result.word, AccessWord::allowed);
  EXPECT_EQ(result.note, "container apple");

  // A container without a data folder is checked all the same: other apps come first.
  home.write("Library/Containers/org.zed/readme", "");
  // Once org.zed is present it is checked instead of the apple container, and having no Data
  // folder it gives notOnThisMac with the note container other.
  result = probeContainers(home.path(), own);
  EXPECT_EQ(result.word, AccessWord::notOnThisMac);
  EXPECT_EQ(result.note, "container other");

  TempDir notAFolder;
  notAFolder.write("Library/Containers", "a file");
  // Library/Containers that is a regular file counts the same as having no containers.
  EXPECT_EQ(probeContainers(notAFolder.path(), own).word, AccessWord::notOnThisMac);
}

}  // namespace
}  // namespace merbit
