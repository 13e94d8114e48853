// Picks test-read by a child, look files at the size limit, notifications.
#include <sys/stat.h>

#include <filesystem>

#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"
#include "app/util/files.hpp"

namespace merbit::testing {
namespace {

// Fixture for every test in this file. Each test starts from a launched app whose window already
// shows the office page, so the bridge calls reach a running server.
class PicksTest : public AppScenario {
 protected:
  void SetUp() override {
    launch();
    // A failed assertion in SetUp ends the test before its body runs. waitFor keeps checking until
    // the office page shows.
    ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  }
};

// The panel answers with a folder, a file and a path that was never created. The reply keeps the
// first two in order, each with its folder flag, and drops the missing one without calling it
// refused.
TEST_F(PicksTest, ReadableItemsAreHandedOverAndVanishedOnesLeftOut) {
  // Writing a file under reports creates the folder that the pick names. The returned path is
  // otherwise unused.
  const auto folder = dir.write("Documents/reports/a.txt", "a");
  const auto file = dir.write("Desktop/b.txt", "b");
  desktop->panels.openAnswers.push_back(
      std::vector<std::string>{dir.path() + "/Documents/reports", file, dir.path() + "/gone.txt"});
  const auto reply = bridge({{"type", "pickPaths"}});
  EXPECT_EQ(reply["picks"], nlohmann::json::parse(R"([{"path": ")" + dir.path() +
                                                  R"(/Documents/reports", "folder": true},
                                                      {"path": ")" +
                                                  file + R"(", "folder": false}])"));
  EXPECT_EQ(reply["refused"], nlohmann::json::array());
  EXPECT_FALSE(logHas("refused"));
  (void)folder;
}

// Only the lowercase word "downloads" sets a start folder, the home's Downloads. "Downloads" with
// a capital leaves the start folder unset. Either way the panel offers folders and not files.
TEST_F(PicksTest, PickFolderStartsInDownloadsOnlyForTheExactWord) {
  desktop->panels.openAnswers.push_back(std::vector<std::string>{dir.path()});
  EXPECT_EQ(bridge({{"type", "pickFolder"}, {"start", "downloads"}}),
            (nlohmann::json{{"path", dir.path()}}));
  EXPECT_EQ(desktop->panels.opened.back().startFolder, dir.path() + "/Downloads");
  EXPECT_TRUE(desktop->panels.opened.back().folders);
  EXPECT_FALSE(desktop->panels.opened.back().files);
  bridge({{"type", "pickFolder"}, {"start", "Downloads"}});
  EXPECT_EQ(desktop->panels.opened.back().startFolder, std::nullopt);
}

TEST_F(PicksTest, PanelsStartInTheDesktopsOwnDownloadsFolder) {
  // Set after launch: the folder is read when a panel opens.
  ASSERT_EQ(values->userHome, dir.path());
  // The file is written after launch and still counts, because the folder is read again when each
  // panel opens. $HOME becomes the user home, and both the folder pick and the look save start in
  // that folder.
  dir.write(".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
  desktop->panels.openAnswers.push_back(std::nullopt);
  bridge({{"type", "pickFolder"}, {"start", "downloads"}});
  EXPECT_EQ(desktop->panels.opened.back().startFolder, values->userHome + "/İndirilenler");
  desktop->panels.saveAnswers.push_back(std::nullopt);
  bridge({{"type", "saveLook"}, {"name", "x.json"}, {"text", "{}"}});
  EXPECT_EQ(desktop->panels.saved.back().startFolder, values->userHome + "/İndirilenler");
}

// A name that is not UTF-8 (an old archive, a FAT stick) cannot reach the
// page as JSON text: picks leave it out, a saved look's name is repaired.
TEST_F(PicksTest, NamesThatAreNotUtf8NeverBreakAReply) {
  const std::string odd = dir.path() + "/Documents/ar\xe7iv\xff";
  std::filesystem::create_directories(odd);
  const auto file = dir.write("Desktop/b.txt", "b");

  desktop->panels.openAnswers.push_back(std::vector<std::string>{odd});
  // When the only pick is unusable, the reply carries a null path rather than an error, and a log
  // line gives the reason.
  EXPECT_EQ(bridge({{"type", "pickFolder"}}), (nlohmann::json{{"path", nullptr}}));
  EXPECT_TRUE(logHas("[merbit] a folder pick was left out: its name is not UTF-8 text."));

  desktop->panels.openAnswers.push_back(std::vector<std::string>{odd, file});
  const auto picks = bridge({{"type", "pickPaths"}});
  // In a mixed pick only the usable file survives. The refused list stays empty, so a bad name is
  // not counted as a refusal.
  EXPECT_EQ(picks["picks"], (nlohmann::json::array({{{"path", file}, {"folder", false}}})));
  EXPECT_EQ(picks["refused"], nlohmann::json::array());
  EXPECT_TRUE(logHas("[merbit] picks were left out: their names are not UTF-8 text."));

  desktop->panels.saveAnswers.push_back(dir.path() + "/look\xff.merbit-look.json");
  const auto saved = bridge({{"type", "saveLook"}, {"name", "x.json"}, {"text", "{}"}});
  // The save still succeeds, and the reply names the file with the bad byte replaced by U+FFFD.
  // Because of that, dump on the next line cannot throw.
  EXPECT_EQ(saved, (nlohmann::json{{"saved", true}, {"file", "look\uFFFD.merbit-look.json"}}));
  EXPECT_NO_THROW(saved.dump());
}

TEST_F(PicksTest, LookFilesUpToTheLimit) {
  // 4'194'304 is 4 × 1024 × 1024 bytes. A text of exactly that size is saved, and one byte more is
  // turned down before any panel opens.
  const std::string atLimit(4'194'304, 'x');
  const std::string target = dir.path() + "/saved.merbit-look.json";
  desktop->panels.saveAnswers.push_back(target);
  EXPECT_EQ(
      bridge({{"type", "saveLook"}, {"name", "a/b/mine.merbit-look.json"}, {"text", atLimit}}),
      (nlohmann::json{{"saved", true}, {"file", "saved.merbit-look.json"}}));
  // The suggested name keeps only the part after the last slash. The reply, though, names the file
  // the panel chose.
  EXPECT_EQ(desktop->panels.saved.back().suggestedName, "mine.merbit-look.json");
  EXPECT_EQ(readFile(target)->size(), atLimit.size());
  EXPECT_EQ(bridge({{"type", "saveLook"}, {"name", "x.json"}, {"text", atLimit + "x"}}),
            (nlohmann::json{{"saved", false}}));
  EXPECT_EQ(desktop->panels.saved.size(), 1u);  // no panel for a text over the limit
  bridge({{"type", "saveLook"}, {"name", "x.json"}, {"text", "{}"}});
  // "x.json" is not offered as the suggestion; the default look name is offered instead.
  EXPECT_EQ(desktop->panels.saved.back().suggestedName, "office-look.merbit-look.json");
}

TEST_F(PicksTest, NotificationLimitsAndClicks) {
  const std::string longTitle(500, 't');
  const std::string tag200(200, 'g');
  // The title is 500 characters, the tag 200, and the body a number. The title is cut to 120
  // characters, the number body is dropped rather than refused, and the tag is accepted and logged
  // whole. One more tag character makes the reply fail.
  EXPECT_EQ(bridge({{"type", "notify"}, {"title", longTitle}, {"tag", tag200}, {"body", 5}}),
            (nlohmann::json{{"ok", true}}));
  const auto& posted = desktop->notifications.posted.back();
  EXPECT_EQ(posted.title.size(), 120u);
  EXPECT_EQ(posted.body, std::nullopt);
  EXPECT_TRUE(logHas("[merbit] notification posted: " + tag200));
  EXPECT_EQ(bridge({{"type", "notify"}, {"title", "t"}, {"tag", tag200 + "g"}}),
            (nlohmann::json{{"ok", false}}));
  // Characters, not bytes: 120 two-byte letters stay whole.
  std::string turkish;
  // 130 two-byte letters are cut at 120 characters, which leaves 240 bytes with no letter split.
  for (int i = 0; i < 130; ++i) turkish += "ş";
  bridge({{"type", "notify"}, {"title", turkish}, {"tag", "t"}});
  EXPECT_EQ(desktop->notifications.posted.back().title.size(), 240u);

  ui->notificationClicked("a/b");
  EXPECT_TRUE(logHas("[merbit] notification clicked: a/b"));
  // The tag is passed to the page inside a JSON array, with the slash escaped as \/. The page then
  // fires a merbit-notify-click event carrying it.
  EXPECT_EQ(desktop->web.last()->text,
            "(function (a) { window.dispatchEvent(new CustomEvent('merbit-notify-click', { detail: "
            "a[0] })); })([\"a\\/b\"])");
  ui->show(NoteText::of(NoteText::Kind::stopped));
  const auto fronted = desktop->window.fronted;
  ui->notificationClicked("c");
  // While the stopped note shows, a click runs no script: the last web event stays the note's
  // html, and the window is brought to the front once.
  EXPECT_EQ(desktop->web.last()->kind, WebEvent::html);
  EXPECT_EQ(desktop->window.fronted, fronted + 1);
}

TEST_F(PicksTest, ANotificationServiceThatComesLaterIsUsed) {
  // Whether the notification service is there is checked at each notify. The first call fails and
  // posts nothing; once the service appears, the next call posts.
  desktop->notifications.serviceThere = false;
  EXPECT_EQ(bridge({{"type", "notify"}, {"title", "t"}, {"tag", "a"}}),
            (nlohmann::json{{"ok", false}}));
  EXPECT_TRUE(desktop->notifications.posted.empty());
  desktop->notifications.serviceThere = true;
  EXPECT_EQ(bridge({{"type", "notify"}, {"title", "t"}, {"tag", "a"}}),
            (nlohmann::json{{"ok", true}}));
  EXPECT_EQ(desktop->notifications.posted.size(), 1u);
}

TEST_F(PicksTest, PermissionDeniedNeverAsks) {
  // With permission already denied, even a request that asks gets "denied" back, and no request
  // reaches the system.
  desktop->notifications.state = NotifyAuthorization::denied;
  EXPECT_EQ(bridge({{"type", "notifyPermission"}, {"ask", true}}),
            (nlohmann::json{{"state", "denied"}}));
  EXPECT_EQ(desktop->notifications.requests, 0);
}

}  // namespace
}  // namespace merbit::testing
