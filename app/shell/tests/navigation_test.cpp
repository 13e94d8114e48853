// Navigation decisions, new windows and file inputs on an office page.
#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"

namespace merbit::testing {
namespace {

class NavigationTest : public AppScenario {
 protected:
  void SetUp() override {
    launch();
    ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  }
  // Builds a NavigationAction from the URL and flags and returns the app's decision.
  Decision decide(const std::string& url, bool mainFrame = true, bool download = false) {
    return ui->decidePolicy(NavigationAction{url, mainFrame, download});
  }
  std::string lastScript() const {
    const auto last = desktop->web.last();
    // Empty unless the latest web event is a script evaluation.
    return last && last->kind == WebEvent::evaluate ? last->text : "";
  }
};

TEST_F(NavigationTest, OfficePagesAndInMemoryDocumentsLoad) {
  EXPECT_EQ(decide(officeUrl("/records")), Decision::allow);
  EXPECT_EQ(decide("about:blank"), Decision::allow);
  // Sub-frames may load data URLs and office file URLs in place; nothing is opened outside.
  EXPECT_EQ(decide("data:text/html,x", /*mainFrame=*/false), Decision::allow);
  EXPECT_EQ(decide(officeUrl("/api/files/x"), /*mainFrame=*/false), Decision::allow);
  EXPECT_TRUE(desktop->workspace.opened.empty());
}

TEST_F(NavigationTest, RawFilesAndDownloadsGoToThePage) {
  // A raw office file in the main frame is cancelled and passed to the page as a file click with
  // download false; an explicit download sends download true.
  EXPECT_EQ(decide(officeUrl("/api/files/a.pdf")), Decision::cancel);
  EXPECT_NE(lastScript().find("'merbit-file-click'"), std::string::npos);
  EXPECT_NE(lastScript().find("download: false"), std::string::npos);
  EXPECT_EQ(decide(officeUrl("/export"), true, /*download=*/true), Decision::cancel);
  EXPECT_NE(lastScript().find("download: true"), std::string::npos);
  const auto events = desktop->web.events().size();
  EXPECT_EQ(decide("blob:x", /*mainFrame=*/false, /*download=*/true), Decision::cancel);
  // A sub-frame download is cancelled and adds no web event.
  EXPECT_EQ(desktop->web.events().size(), events);  // a sub-frame hands nothing over
}

TEST_F(NavigationTest, OutsideLinksOpenOutsideAndSubFramesAreDropped) {
  EXPECT_EQ(decide("https://example.com/a"), Decision::cancel);
  EXPECT_EQ(decide("mailto:a@example.com"), Decision::cancel);
  EXPECT_EQ(desktop->workspace.opened,
            (std::vector<std::string>{"https://example.com/a", "mailto:a@example.com"}));
  // The same host on another port counts as outside and is opened by the workspace.
  EXPECT_EQ(decide("http://127.0.0.1:1/other-port"), Decision::cancel);
  EXPECT_EQ(desktop->workspace.opened.back(), "http://127.0.0.1:1/other-port");
  EXPECT_EQ(decide("https://example.com/frame", /*mainFrame=*/false), Decision::cancel);
  EXPECT_EQ(decide("ftp://example.com/x"), Decision::cancel);
  // The sub-frame link and the ftp URL are dropped without opening, so only three URLs were
  // opened.
  EXPECT_EQ(desktop->workspace.opened.size(), 3u);
}

TEST_F(NavigationTest, AFailedOutsideOpenTellsThePage) {
  // When the outside open fails, the page is told through the script below.
  desktop->workspace.openSucceeds = false;
  EXPECT_EQ(decide("https://example.com/"), Decision::cancel);
  EXPECT_EQ(lastScript(),
            "window.__merbitExternalOpenFailed && window.__merbitExternalOpenFailed()");
}

TEST_F(NavigationTest, NotePageLinksActAndCancel) {
  EXPECT_EQ(decide("merbit:show-log"), Decision::cancel);
  // show-log reveals server.log in the home. An unknown merbit: link reveals it as well, which
  // makes the count 2.
  EXPECT_EQ(desktop->workspace.revealed, std::vector<std::string>{home + "/server.log"});
  EXPECT_EQ(decide("merbit:anything"), Decision::cancel);
  EXPECT_EQ(desktop->workspace.revealed.size(), 2u);
  // start-again shows the starting note and then a second office start, which the test office
  // records.
  EXPECT_EQ(decide("merbit:start-again"), Decision::cancel);
  EXPECT_TRUE(showsNote("Starting the office…"));
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  EXPECT_EQ(seen("start").size(), 2u);
}

TEST_F(NavigationTest, NewWindowsNeverOpen) {
  ui->createWebView("data:text/plain,hi");
  // A data URL for a new window goes to the page as a file click, with its slash escaped in the
  // script text.
  EXPECT_NE(lastScript().find("data:text\\/plain,hi"), std::string::npos);
  EXPECT_NE(lastScript().find("download: false"), std::string::npos);
  ui->createWebView(officeUrl("/records"));
  EXPECT_EQ(desktop->workspace.opened.back(), officeUrl("/records"));
  ui->createWebView("ftp://example.com/");
  ui->createWebView(std::nullopt);
  // Only the office URL was opened outside; ftp and a missing URL do nothing.
  EXPECT_EQ(desktop->workspace.opened.size(), 1u);
}

TEST_F(NavigationTest, FileInputsOnlyOnOfficePages) {
  desktop->panels.openAnswers.push_back(std::vector<std::string>{"/tmp/a"});
  std::optional<std::optional<std::vector<std::string>>> chosen;
  // On an office page the panel opens with multiple set and folders unset, and the chosen files
  // come back.
  ui->runOpenPanel(true, [&](auto files) { chosen = files; });
  ASSERT_TRUE(waitFor([&] { return chosen.has_value(); }));
  EXPECT_EQ(*chosen, std::vector<std::string>{"/tmp/a"});
  EXPECT_TRUE(desktop->panels.opened.back().multiple);
  EXPECT_FALSE(desktop->panels.opened.back().folders);

  ui->show(NoteText::of(NoteText::Kind::stopped));
  chosen.reset();
  // Once a note is shown, the callback gets nothing at once and no panel opens.
  ui->runOpenPanel(false, [&](auto files) { chosen = files; });
  ASSERT_TRUE(chosen.has_value());
  EXPECT_FALSE(chosen->has_value());
  EXPECT_EQ(desktop->panels.opened.size(), 1u);
}

TEST_F(NavigationTest, MenuActionsActOnlyOnOfficePages) {
  ui->openSettings();
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new CustomEvent('merbit-open-settings'))");
  ui->openTellMerbit();
  EXPECT_EQ(lastScript(), "window.dispatchEvent(new CustomEvent('merbit-tell-merbit'))");
  ui->reloadPage();
  EXPECT_EQ(desktop->web.last()->kind, WebEvent::reload);
  desktop->web.load(officeUrl("/api/files/a.pdf"));
  // Reloading while a raw file is shown loads the office page rather than the file.
  ui->reloadPage();
  EXPECT_TRUE(showsOfficePage());
  ui->show(NoteText::of(NoteText::Kind::stopped));
  // On a note, settings and reload add no web events.
  const auto events = desktop->web.events().size();
  ui->openSettings();
  ui->reloadPage();
  EXPECT_EQ(desktop->web.events().size(), events);
  // A web content process that ended brings the office page back even from a note.
  ui->webContentProcessTerminated();
  EXPECT_TRUE(showsOfficePage());
}

}  // namespace
}  // namespace merbit::testing
