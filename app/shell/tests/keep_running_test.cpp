// Keep running: the quit question with every answer and its reports.
#include <gmock/gmock.h>

#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"

namespace merbit::testing {
namespace {

class KeepRunningTest : public AppScenario {
 protected:
  void start(bool askOnQuit) {
    // The knob askOnQuit decides whether quitting shows the keep-running question.
    packaged = true;  // outside source mode the login item is used
    knobs({{"settings", {{"merbit", true}, {"askOnQuit", askOnQuit}}}});
    launch();
    ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  }
  // Collects the parsed bodies of the test office's requests to /api/merbit/keep-running, in the
  // order they appear in its record.
  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& request : seen("request")) {
      if (request["url"] == "/api/merbit/keep-running") {
        out.push_back(nlohmann::json::parse(request["body"].get<std::string>()));
      }
    }
    return out;
  }
};

TEST_F(KeepRunningTest, QuitsWithoutAQuestionUnlessTheOfficeAsks) {
  start(false);
  EXPECT_TRUE(ui->applicationShouldTerminate());
  EXPECT_TRUE(desktop->alerts.shown.empty());
  EXPECT_TRUE(reports().empty());
}

TEST_F(KeepRunningTest, QuitAnswerTurnsKeepRunningOffAndReports) {
  start(true);
  // Answer 1 is the second button, "Quit". The report has a null loginItem because nothing was
  // registered.
  desktop->alerts.answers = {1};
  EXPECT_TRUE(ui->applicationShouldTerminate());
  ASSERT_EQ(desktop->alerts.shown.size(), 1u);
  EXPECT_EQ(desktop->alerts.shown[0].message,
            "I'll finish reading tonight. Keep your office running?");
  EXPECT_EQ(desktop->alerts.shown[0].buttons,
            (std::vector<std::string>{"Yes, keep it running", "Quit"}));
  EXPECT_FALSE(ui->keepRunning());
  EXPECT_EQ(reports(), (std::vector<nlohmann::json>{
                           {{"on", false}, {"where", "quit_dialog"}, {"loginItem", nullptr}}}));
}

TEST_F(KeepRunningTest, EscapeOnTheQuestionChangesNothingAndStaysOpen) {
  start(true);
  ui->setKeepRunning(true);
  desktop->window.bringToFront();
  const int registers = desktop->loginItem.registers;
  // kNoAnswer stands for escape. Quitting is refused, and the switch, the login item counters and
  // the window all stay as they were, with no report sent.
  desktop->alerts.answers = {kNoAnswer};
  EXPECT_FALSE(ui->applicationShouldTerminate());
  EXPECT_EQ(desktop->alerts.shown.size(), 1u);
  EXPECT_TRUE(ui->keepRunning());
  EXPECT_TRUE(desktop->loginItem.on);
  EXPECT_EQ(desktop->loginItem.registers, registers);
  EXPECT_EQ(desktop->loginItem.unregisters, 0);
  EXPECT_TRUE(desktop->window.shown);
  EXPECT_TRUE(reports().empty());
}

TEST_F(KeepRunningTest, AServerThatWentAwayDuringTheQuestionHearsNothing) {
  start(true);
  // The office ends while the question is open.
  desktop->alerts.onShow = [&] { ui->applicationWillTerminate(); };
  desktop->alerts.answers = {1};
  EXPECT_TRUE(ui->applicationShouldTerminate());
  EXPECT_FALSE(ui->keepRunning());
  EXPECT_TRUE(reports().empty());
}

TEST_F(KeepRunningTest, TheQuestionSaysWhatLinuxDoesInEnglishAndTurkish) {
  start(true);
  desktop->alerts.answers = {kNoAnswer};
  ui->applicationShouldTerminate();
  // setup.json changes between the two questions and the second one is in Turkish, so the language
  // is read each time the question is asked.
  dir.write("home/setup.json", R"({"language": "tr"})");
  desktop->alerts.answers = {kNoAnswer};
  ui->applicationShouldTerminate();
  ASSERT_EQ(desktop->alerts.shown.size(), 2u);
  const auto& english = desktop->alerts.shown[0];
  const auto& turkish = desktop->alerts.shown[1];
  EXPECT_EQ(english.info,
            "You can turn this off any time from Merbit's status icon or in Settings.\n\nMerbit "
            "now starts when you log in to this computer. That is this setting.");
  EXPECT_EQ(turkish.message, "Bu gece okumayı bitireceğim. Ofisin çalışmaya devam etsin mi?");
  EXPECT_EQ(turkish.buttons, (std::vector<std::string>{"Evet, çalışmaya devam etsin", "Çık"}));
  for (const auto& alert : {english, turkish}) {
    EXPECT_EQ((alert.message + alert.info).find("Mac"), std::string::npos) << alert.info;
  }
}

TEST_F(KeepRunningTest, KeepAnswerHidesTheWindowAndReportsTheLoginItem) {
  start(true);
  // Answer 0 keeps the office running. The quit is refused, the window hides behind the status
  // item, and the report carries loginItem "ok".
  desktop->alerts.answers = {0};
  EXPECT_FALSE(ui->applicationShouldTerminate());
  EXPECT_TRUE(ui->keepRunning());
  EXPECT_FALSE(desktop->window.shown);
  EXPECT_TRUE(desktop->statusItem.present);
  EXPECT_EQ(reports().back(),
            (nlohmann::json{{"on", true}, {"where", "quit_dialog"}, {"loginItem", "ok"}}));
}

TEST_F(KeepRunningTest, WithoutAPanelForStatusItemsTheWindowIsMinimisedAndTheUserToldOnce) {
  start(true);
  desktop->statusItem.panelShowsItems = false;
  desktop->window.bringToFront();
  desktop->alerts.answers = {0, 0};  // keep it running; the notice's OK
  EXPECT_FALSE(ui->applicationShouldTerminate());
  // With no panel, the window is minimised rather than hidden. The notice is the second alert and
  // uses the second answer.
  ASSERT_TRUE(waitFor([&] { return desktop->window.minimized == 1; }));
  EXPECT_TRUE(desktop->window.shown);  // never hidden: the window list leads back
  ASSERT_EQ(desktop->alerts.shown.size(), 2u);
  EXPECT_EQ(desktop->alerts.shown[1].message, "Merbit keeps running in your window list.");
  EXPECT_TRUE(ui->keepRunning());

  // The second time, and when the window is closed, no notice again.
  desktop->alerts.answers = {0};
  EXPECT_FALSE(ui->applicationShouldTerminate());
  desktop->window.hide();
  ui->windowClosed();
  EXPECT_TRUE(desktop->window.shown);
  // Each keep (two of them) and the window close minimise once, which makes 3. Only one more alert
  // appears, the question, so the notice is not repeated.
  EXPECT_EQ(desktop->window.minimized, 3);
  EXPECT_EQ(desktop->alerts.shown.size(), 3u);

  // A panel that appears later takes over: the window hides again.
  desktop->statusItem.panelShowsItems = true;
  desktop->alerts.answers = {0};
  EXPECT_FALSE(ui->applicationShouldTerminate());
  EXPECT_FALSE(desktop->window.shown);
  // With a panel back, the window hides and the minimise count stays at 3.
  EXPECT_EQ(desktop->window.minimized, 3);
}

TEST_F(KeepRunningTest, ClosingTheWindowWithAPanelLeavesItHidden) {
  start(false);
  ui->setKeepRunning(true);
  desktop->window.hide();
  ui->windowClosed();
  // With keep running on and a panel present, a closed window stays hidden and is not minimised.
  EXPECT_FALSE(desktop->window.shown);
  EXPECT_EQ(desktop->window.minimized, 0);
}

TEST_F(KeepRunningTest, StatusMenuToggleReportsAndBringsTheWindowBack) {
  start(false);
  ui->toggleKeepRunning();
  EXPECT_TRUE(ui->keepRunning());
  EXPECT_TRUE(desktop->statusItem.present);
  desktop->window.hide();
  // The window is hidden first; turning keep running off removes the status item and shows the
  // window again.
  ui->toggleKeepRunning();
  EXPECT_FALSE(ui->keepRunning());
  EXPECT_FALSE(desktop->statusItem.present);
  EXPECT_TRUE(desktop->window.shown);
  ASSERT_TRUE(waitFor([&] { return reports().size() == 2; }));
  // The two reports travel on their own threads; their order is not fixed.
  EXPECT_THAT(reports(),
              ::testing::UnorderedElementsAre(
                  nlohmann::json{{"on", true}, {"where", "menu_bar"}, {"loginItem", "ok"}},
                  nlohmann::json{{"on", false}, {"where", "menu_bar"}, {"loginItem", nullptr}}));
}

TEST_F(KeepRunningTest, AFailedLoginItemAsksAgainUntilContinue) {
  start(true);
  desktop->loginItem.refuse = true;
  // Answers: keep running, try again on the failure notice, then continue. The first try and the
  // retry make two registers. Keep running stays on and the report says "failed".
  desktop->alerts.answers = {0, 0, 1};  // keep it running, try again, continue
  EXPECT_FALSE(ui->applicationShouldTerminate());
  ASSERT_EQ(desktop->alerts.shown.size(), 3u);
  EXPECT_EQ(desktop->alerts.shown[1].message,
            "I couldn't set Merbit to start at login. Leave Merbit open tonight, and I'll read "
            "then.");
  EXPECT_EQ(desktop->loginItem.registers, 2);
  EXPECT_TRUE(ui->keepRunning());
  EXPECT_EQ(reports().back(),
            (nlohmann::json{{"on", true}, {"where", "quit_dialog"}, {"loginItem", "failed"}}));
}

TEST_F(KeepRunningTest, TurningOffUnregistersOnlyAnEnabledItem) {
  start(false);
  EXPECT_EQ(ui->setKeepRunning(true), "ok");
  EXPECT_TRUE(desktop->loginItem.on);
  EXPECT_EQ(ui->setKeepRunning(false), "ok");
  EXPECT_EQ(desktop->loginItem.unregisters, 1);
  // A second turn-off with no item enabled does not unregister again.
  EXPECT_EQ(ui->setKeepRunning(false), "ok");
  EXPECT_EQ(desktop->loginItem.unregisters, 1);
}

TEST_F(KeepRunningTest, TurningOffRemovesAnItemThatNoLongerMatchesThisCopy) {
  start(false);
  // An item rewritten so it no longer matches this copy is still unregistered and removed by
  // turning off.
  desktop->loginItem.rewritten = true;
  EXPECT_EQ(ui->setKeepRunning(false), "ok");
  EXPECT_EQ(desktop->loginItem.unregisters, 1);
  EXPECT_FALSE(desktop->loginItem.present());
}

TEST_F(KeepRunningTest, WithoutARunningServerTheAppQuitsAtOnce) {
  start(true);
  // After the server ends there is nothing to keep running, so quit goes ahead without a question.
  ui->applicationWillTerminate();
  EXPECT_TRUE(ui->applicationShouldTerminate());
  EXPECT_TRUE(desktop->alerts.shown.empty());
}

}  // namespace
}  // namespace merbit::testing
