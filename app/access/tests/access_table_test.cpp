/*
 * Tests the access table against fixture trees, whose roots mountedVolumes reads in place of the
 * running system. The tests cover which rows a reply lists for the mounted volumes, how each row
 * is probed in a home folder, and how replies are logged. They also cover how kept answers carry
 * across builds and through the user defaults file, and which place a picked path falls in. A
 * RowProbe callback replaces real probing where only the reply and log are under test.
 */
#include "app/access/access_table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/util/files.hpp"
#include "app/util/text.hpp"
#include "sys_fixture.hpp"

namespace merbit {
namespace {

using testing::TempDir;

// Reads the "rows" array as a list of text; at() throws if the reply holds no rows.
std::vector<std::string> rowsOf(const nlohmann::json& reply) {
  return reply.at("rows").get<std::vector<std::string>>();
}

// The full fixture adds network_volumes and removable_volumes after the four fixed rows. A fixture
// with only a disk image adds none, and no volumes gives just the fixed four.
TEST(AccessTableTest, RowsFollowTheMountedVolumes) {
  TempDir dir;
  const std::vector<std::string> fixed{"desktop", "documents", "downloads", "music"};
  auto reply = macAccessRows(mountedVolumes(testing::writeSysFixture(dir)));
  EXPECT_EQ(reply.at("adHoc"), true);
  auto expected = fixed;
  expected.insert(expected.end(), {"network_volumes", "removable_volumes"});
  EXPECT_EQ(rowsOf(reply), expected);

  TempDir imageOnly;
  EXPECT_EQ(rowsOf(macAccessRows(mountedVolumes(testing::writeImageOnlyFixture(imageOnly)))),
            fixed);
  EXPECT_EQ(rowsOf(macAccessRows(std::vector<Volume>{})), fixed);
}

// Documents exists only as a file, and Downloads not at all; both are not_on_this_mac. The
// removable note lists one key per fixture volume, then "image skipped".
TEST(AccessTableTest, ProbeRowReadsTheHomeFolders) {
  TempDir home;
  home.write("Desktop/x", "");
  home.write("Music/Music/x", "");
  home.write("Documents", "a file, not a folder");
  EXPECT_EQ(probeRow(AccessRow::desktop, home.path()).word, AccessWord::allowed);
  EXPECT_EQ(probeRow(AccessRow::music, home.path()).word, AccessWord::allowed);
  EXPECT_EQ(probeRow(AccessRow::documents, home.path()).word, AccessWord::notOnThisMac);
  EXPECT_EQ(probeRow(AccessRow::downloads, home.path()).word, AccessWord::notOnThisMac);
  EXPECT_EQ(probeRow(AccessRow::otherApps, home.path()).word, AccessWord::notOnThisMac);
  TempDir system;
  const auto root = testing::writeSysFixture(system);
  EXPECT_EQ(probeRow(AccessRow::removable, home.path(), root).note,
            "keys both,ejectable,image skipped");
}

// The probe counts its calls. "Desktop" (wrong case) and "otherApps" (a row name, not a key)
// return nullopt without probing and without creating the log.
TEST(AccessTableTest, ReplyLogsTheAnswerAndKnowsOnlyRows) {
  TempDir office;
  const std::string log = office.path() + "/server.log";
  int probed = 0;
  const RowProbe probe = [&](AccessRow row) {
    ++probed;
    return AccessResult{row == AccessRow::desktop ? AccessWord::allowed : AccessWord::couldNotCheck,
                        1.5, "keys limit,both"};
  };
  EXPECT_EQ(macAccessReply("Desktop", probe, log), std::nullopt);
  EXPECT_EQ(macAccessReply("otherApps", probe, log), std::nullopt);
  EXPECT_EQ(probed, 0);
  EXPECT_FALSE(readFile(log));

  const auto desktop = macAccessReply("desktop", probe, log);
  EXPECT_EQ(desktop, (TextMap{{"row", "desktop"}, {"result", "allowed"}}));
  // Keys come out sorted, result before row, whatever order the map was built in.
  EXPECT_EQ(replyText(desktop), R"({"result":"allowed","row":"desktop"})");
  macAccessReply("removable_volumes", probe, log);
  macAccessReply("network_volumes", probe, log);  // its note stays out of the log

  const auto lines = split(readFile(log).value_or(""), '\n', true);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with(" [merbit] mac access desktop: allowed")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(
      " [merbit] mac access removable_volumes: could_not_check (keys limit,both)"))
      << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" [merbit] mac access network_volumes: could_not_check"))
      << lines[2];
  EXPECT_EQ(replyText(std::nullopt), "null");
}

TEST(AccessTableTest, KeptViewAndKeepWord) {
  // AccessKept is built as words, build, noted, older. On the same build b1 the view shows the
  // words as they are and older as before, with no update flagged.
  const AccessKept kept{{{"desktop", "allowed"}}, "b1", std::nullopt, {{"music", "not_allowed"}}};
  auto view = keptView(kept, "b1", true);
  EXPECT_EQ(view.words, (TextMap{{"desktop", "allowed"}}));
  EXPECT_EQ(view.before, (TextMap{{"music", "not_allowed"}}));
  EXPECT_FALSE(view.afterUpdate);

  // An ad hoc update shows every earlier answer as "before"; the current build wins on a clash.
  const AccessKept clash{{{"music", "allowed"}}, "b1", std::nullopt, {{"music", "not_allowed"}}};
  // On a new build the current words join older under before, and the current build's answer wins
  // on a clash: music is allowed, not not_allowed.
  view = keptView(clash, "b2", true);
  EXPECT_TRUE(view.words.empty());
  EXPECT_EQ(view.before, (TextMap{{"music", "allowed"}}));
  EXPECT_TRUE(view.afterUpdate);
  // Back on b1, an older answer for a row the current words already hold is not shown, so before
  // is empty.
  EXPECT_EQ(keptView(clash, "b1", true).before, TextMap{});

  // The same row twice in one build: the second answer replaces the first.
  auto next = keepWord(kept, "desktop", "not_allowed", "b1", true);
  EXPECT_EQ(next.words, (TextMap{{"desktop", "not_allowed"}}));

  // After an update, asking every row again empties "older" and no note is due.
  next = keepWord(kept, "desktop", "allowed", "b2", true);
  EXPECT_EQ(next.older, (TextMap{{"music", "not_allowed"}}));
  EXPECT_EQ(next.build, "b2");
  next = keepWord(next, "music", "allowed", "b2", true);
  EXPECT_TRUE(next.older.empty());
  EXPECT_EQ(next.words, (TextMap{{"desktop", "allowed"}, {"music", "allowed"}}));
  EXPECT_FALSE(keptView(next, "b2", true).afterUpdate);

  const AccessKept noted{{}, "b1", "b2", {}};
  // A noted build already equal to the current one is kept as it is.
  EXPECT_EQ(keepWord(noted, "desktop", "allowed", "b2", true).noted, "b2");
}

TEST(AccessTableTest, KeptAnswersRoundTripThroughTheDefaults) {
  TempDir dir;
  const UserDefaults defaults(dir.path() + "/merbit/net.merbit.app.json");
  // A defaults file that does not exist yet loads as an empty AccessKept.
  EXPECT_EQ(loadAccessKept(defaults), AccessKept{});

  const AccessKept kept{{{"desktop", "allowed"}}, "b1", "b0", {{"music", "not_allowed"}}};
  saveAccessKept(kept, defaults);
  EXPECT_EQ(loadAccessKept(defaults), kept);

  // Absent builds remove their keys; other keys of the domain stay.
  defaults.update([](nlohmann::json& o) { o["MerbitNotify"] = true; });
  saveAccessKept(AccessKept{{{"desktop", "allowed"}}, std::nullopt, std::nullopt, {}}, defaults);
  const auto stored = defaults.read();
  EXPECT_FALSE(stored.contains("macAccessBuild"));
  EXPECT_FALSE(stored.contains("macAccessNotedBuild"));
  EXPECT_EQ(stored.at("MerbitNotify"), true);
  // An empty older map is still written, as an empty object, while an absent build removes its
  // key.
  EXPECT_EQ(stored.at("macAccessOlderWords"), nlohmann::json::object());
}

// A single non-text value ("music": 3) empties the whole words map instead of dropping one entry.
// A number for the build and an array for older load as empty, while a well-typed noted build
// survives.
TEST(AccessTableTest, WronglyTypedKeptValuesLoadAsEmpty) {
  TempDir dir;
  const std::string file =
      dir.write("d.json",
                R"({"macAccessWords": {"desktop": "allowed", "music": 3}, "macAccessBuild": 7,
          "macAccessNotedBuild": "b2", "macAccessOlderWords": ["desktop"]})");
  const UserDefaults defaults(file);
  const auto kept = loadAccessKept(defaults);
  EXPECT_TRUE(kept.words.empty());
  EXPECT_EQ(kept.build, std::nullopt);
  EXPECT_EQ(kept.noted, "b2");
  EXPECT_TRUE(kept.older.empty());
}

// Matching is case-sensitive and by whole path parts: /h/documents and /media/u/STICKER are other.
// Paths under a fixture volume take its row, /mnt/ram included, and /media itself and / are other.
// openPrivacySettings reports false in this test environment.
TEST(AccessTableTest, PickedPlace) {
  TempDir dir;
  const auto volumes = mountedVolumes(testing::writeSysFixture(dir));
  const std::pair<const char*, const char*> cases[] = {
      {"/h/Documents", "documents"},
      {"/h/Documents/x/y", "documents"},
      {"/h/Desktop/a", "desktop"},
      {"/h/Downloads/b", "downloads"},
      {"/h/DocumentsOld", "other"},
      {"/h/documents", "other"},
      {"/h/code", "other"},
      {"/media/u/STICK", "removable_volumes"},
      {"/media/u/STICK/photos/2024", "removable_volumes"},
      {"/media/u/STICKER", "other"},
      {"/run/media/u/My SSD/film.mp4", "removable_volumes"},
      {"/home/u/nas/share", "network_volumes"},
      {"/mnt/ram/x", "removable_volumes"},
      {"/media", "other"},
      {"/", "other"},
  };
  for (const auto& [path, place] : cases) {
    EXPECT_EQ(pickedPlace(path, "/h", volumes), place) << path;
  }
  EXPECT_FALSE(openPrivacySettings());
}

}  // namespace
}  // namespace merbit
