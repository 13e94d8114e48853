// Start fresh, the setup log, hand-over pages and two copies on one home.
#include <filesystem>

#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"

namespace merbit::testing {
namespace {

using RecoveryFlowTest = AppScenario;

TEST_F(RecoveryFlowTest, StartFreshSetsTheHomeAsideAndStartsSetupAgain) {
  live();
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  desktop->alerts.answers = {0};
  ui->decidePolicy(NavigationAction{"merbit:start-fresh", true, false});
  ASSERT_TRUE(waitFor([&] {
    return seen("start").size() == 1 && showsOfficePage() &&
           !std::filesystem::exists(home + "/company.json");
  }));
  bool aside = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    aside = aside || (entry.path().filename().string().starts_with("Merbit-old-") &&
                      std::filesystem::exists(entry.path() / "company.json"));
  }
  EXPECT_TRUE(aside);
  EXPECT_EQ(desktop->alerts.shown.back().message, "Start fresh?");
}

TEST_F(RecoveryFlowTest, AFailedStartFreshShowsTheRememberedNoteWithTheReason) {
  knobs({{"exitAfterMs", 300}, {"exitCode", 1}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office stopped."); }));
  // The home vanished under the app: the rename fails and says why.
  std::filesystem::rename(home, dir.path() + "/elsewhere");
  desktop->alerts.answers = {0};
  ui->confirmStartFresh();
  ASSERT_TRUE(waitFor([&] { return showsNote("The old office could not be set aside"); }));
  EXPECT_TRUE(showsNote("The office stopped."));
  EXPECT_EQ(ui->stoppedNote(), NoteText::of(NoteText::Kind::stopped));
}

TEST_F(RecoveryFlowTest, HandOverPageMayAskToStartTheOfficeAgain) {
  live();
  knobs({{"exitAfterMs", 1500}, {"exitCode", 75}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const std::string oldPage = *desktop->web.currentUrl();
  knobs(nlohmann::json::object());
  ASSERT_TRUE(waitFor([&] { return ui->handOverFrom().has_value(); }));
  ASSERT_TRUE(waitFor([&] { return ui->currentServer() && ui->currentServer()->pageLink(); }));
  EXPECT_TRUE(ui->isHandOverPage(oldPage));
  // From the old page: the new server runs, so the page is handed over.
  EXPECT_EQ(bridge({{"type", "startOffice"}}, true, oldPage), (nlohmann::json{{"ok", true}}));
  // The first office page of the new server ends the old page's rights.
  ASSERT_TRUE(waitFor([&] { return showsOfficePage() && *desktop->web.currentUrl() != oldPage; }));
  ui->decidePolicy(NavigationAction{*desktop->web.currentUrl(), true, false});
  EXPECT_FALSE(ui->handOverFrom());
  EXPECT_EQ(bridge({{"type", "startOffice"}}, true, oldPage), (nlohmann::json{{"ok", false}}));
}

TEST_F(RecoveryFlowTest, ASecondCopyOnTheSameHomeHandsOverAndQuits) {
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const int fronted = desktop->window.fronted;
  FakeDesktop second(dir.path() + "/defaults2.json");
  auto copy = std::make_shared<AppUI>(*values, second.platform(), timings, [] {
    return ServerPath{"/usr/bin:/bin", false};
  });
  copy->applicationDidFinishLaunching();
  EXPECT_EQ(second.app.terminations, 1);
  EXPECT_TRUE(logHas("[merbit] a second open: Merbit already runs (pid " +
                     std::to_string(::getpid()) + "). It comes to the front; this copy quits."));
  ASSERT_TRUE(waitFor([&] { return desktop->window.fronted > fronted; }));
}

}  // namespace
}  // namespace merbit::testing
