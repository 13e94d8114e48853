// Start fresh, the setup log, hand-over pages and two copies on one home.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/recovery/second_open_socket.hpp"
#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"
#include "app/util/files.hpp"
#include "app/util/unique_fd.hpp"
#include "testing/cpp/foreign_listener.hpp"

namespace merbit::testing {
namespace {

struct RecoveryFlowTest : AppScenario {
  // Starts the office, answers start fresh's question and waits for setup
  // to run again on the new home.
  void startFreshFromTheOfficePage() {
    live();
    launch();
    ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
    desktop->alerts.answers = {0};
    ui->decidePolicy(NavigationAction{"merbit:start-fresh", true, false});
    ASSERT_TRUE(waitFor([&] {
      return seen("start").size() == 1 && showsOfficePage() &&
             !std::filesystem::exists(home + "/company.json");
    }));
  }
};

TEST_F(RecoveryFlowTest, StartFreshSetsTheHomeAsideAndStartsSetupAgain) {
  ASSERT_NO_FATAL_FAILURE(startFreshFromTheOfficePage());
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
  knobs({{"exitWhenFile", "exit-now"}, {"exitCode", 75}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const std::string oldPage = *desktop->web.currentUrl();
  knobs(nlohmann::json::object());
  dir.write("home/exit-now", "");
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
  // Each copy passes on the activation token its desktop launched it with.
  const std::vector<std::pair<std::string, std::string>> launches = {
      {"XDG_ACTIVATION_TOKEN", "wayland-token_1"},
      {"DESKTOP_STARTUP_ID", "x11-id_TIME42"},
      {"XDG_ACTIVATION_TOKEN", "two words"},  // not a token: none is passed on
      {"", ""}};
  std::vector<std::string> want;
  for (const auto& [name, token] : launches) {
    const int fronted = desktop->window.fronted;
    ProcessValues launched = *values;
    if (!name.empty()) launched.processEnv[name] = token;
    FakeDesktop second(dir.path() + "/defaults2.json");
    auto copy = AppUI::make(launched, second.platform(), timings, [] {
      return ServerPath{"/usr/bin:/bin", false};
    });
    copy->applicationDidFinishLaunching();
    EXPECT_EQ(second.app.terminations, 1);
    EXPECT_TRUE(second.alerts.shown.empty());
    ASSERT_TRUE(waitFor([&] { return desktop->window.fronted > fronted; }));
    want.push_back(token == "two words" ? "" : token);
  }
  EXPECT_TRUE(logHas("[merbit] a second open: Merbit already runs (pid " +
                     std::to_string(::getpid()) + "). It comes to the front; this copy quits."));
  EXPECT_EQ(desktop->window.tokens, want);
}

TEST_F(RecoveryFlowTest, ASecondCopyWhoseRunningCopyDoesNotAnswerSaysSoAndQuits) {
  // Another process holds the lock but never listens (it hangs, or its
  // listener failed).
  const auto launched = computeValues(
      ValuesInput{env, dir.path() + "/Merbit.app/Contents/MacOS/Merbit", dir.path(), ""});
  std::filesystem::create_directories(launched.homeDir);
  const UniqueFd held(
      ::open((launched.homeDir + "/merbit-app.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  FakeDesktop second(dir.path() + "/defaults2.json");
  AppTimings quick = timings;
  quick.secondOpenLimit = 0.3;
  auto copy = AppUI::make(launched, second.platform(), quick);
  copy->applicationDidFinishLaunching();
  EXPECT_EQ(second.app.terminations, 1);
  ASSERT_EQ(second.alerts.shown.size(), 1u);
  EXPECT_EQ(second.alerts.shown[0].message,
            "Merbit is already open for this office, but it did not answer.");
  EXPECT_NE(readFile(launched.logPath)
                .value_or("")
                .find("[merbit] the running copy did not answer the second open."),
            std::string::npos);
  EXPECT_TRUE(second.web.events().empty());  // no window content, no server
}

TEST_F(RecoveryFlowTest, ACopyThatCannotListenForASecondOpenSaysSoAndRuns) {
  // Another user's program took the socket name first.
  ForeignListener squatter(secondOpenSocketName(home, ::getuid()));
  if (!squatter.started()) GTEST_SKIP() << "needs root to run a program as another user";
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const auto& shown = desktop->alerts.shown;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "Opening Merbit again will not bring this window to the front.");
}

TEST_F(RecoveryFlowTest, AnAppInDownloadsAsksToBeMovedAndQuits) {
  const auto inDownloads = computeValues(
      ValuesInput{env, dir.path() + "/Downloads/Merbit.app/Contents/MacOS/Merbit", dir.path(), ""});
  FakeDesktop desk(dir.path() + "/defaults.json");
  desk.alerts.answers = {0};
  auto app = AppUI::make(inDownloads, desk.platform(), timings);
  app->applicationDidFinishLaunching();
  ASSERT_EQ(desk.alerts.shown.size(), 1u);
  EXPECT_EQ(desk.alerts.shown[0].message,
            "First drag Merbit into your Applications folder, then open it from there.");
  EXPECT_EQ(desk.alerts.shown[0].buttons, (std::vector<std::string>{"Open Applications", "Quit"}));
  EXPECT_EQ(desk.workspace.folders, std::vector<std::string>{dir.path() + "/Applications"});
  EXPECT_EQ(desk.app.terminations, 1);
  EXPECT_TRUE(desk.web.events().empty());  // no window content, no server
}

TEST_F(RecoveryFlowTest, CopiesOnTwoHomesBothRunAndDoNotMeet) {
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  TempDir otherDir;
  auto otherEnv = env;
  otherEnv["MERBIT_HOME"] = otherDir.path();
  const auto otherValues = computeValues(ValuesInput{
      otherEnv, otherDir.path() + "/Merbit.app/Contents/MacOS/Merbit", otherDir.path(), ""});
  FakeDesktop second(otherDir.path() + "/defaults.json");
  auto other = AppUI::make(otherValues, second.platform(), timings, [] {
    return ServerPath{"/usr/bin:/bin", false};
  });
  other->applicationDidFinishLaunching();
  EXPECT_EQ(second.app.terminations, 0);
  ASSERT_TRUE(second.dispatch.runUntil(
      [&] { return other->currentServer() && other->currentServer()->pageLink(); }));
  // A request for this home's window reaches only this home's copy.
  const int fronted = desktop->window.fronted;
  const int otherFronted = second.window.fronted;
  desktop->secondOpen.post(home, "");
  ASSERT_TRUE(waitFor([&] { return desktop->window.fronted > fronted; }));
  second.dispatch.settle(0.3);
  EXPECT_EQ(second.window.fronted, otherFronted);
  other->applicationWillTerminate();
  other.reset();
  second.dispatch.settle(0.3);
}

TEST_F(RecoveryFlowTest, AfterStartFreshASecondCopyStillHandsOver) {
  ASSERT_NO_FATAL_FAILURE(startFreshFromTheOfficePage());
  // The lock went aside with the old office; the new home has one of its own.
  FakeDesktop second(dir.path() + "/defaults2.json");
  auto copy = AppUI::make(*values, second.platform(), timings, [] {
    return ServerPath{"/usr/bin:/bin", false};
  });
  copy->applicationDidFinishLaunching();
  EXPECT_EQ(second.app.terminations, 1);
  EXPECT_FALSE(copy->currentServer());
  EXPECT_TRUE(logHas("[merbit] a second open: Merbit already runs (pid " +
                     std::to_string(::getpid()) + ")"));
}

TEST_F(RecoveryFlowTest, AHandOverExitOfAServerNoLongerCurrentStartsNothing) {
  live();
  knobs({{"exitWhenFile", "exit-now"}, {"exitCode", 75}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const auto first = ui->currentServer();
  knobs(nlohmann::json::object());
  const size_t queuedBefore = desktop->dispatch.queued();
  dir.write("home/exit-now", "");
  // The first server exits with the hand-over code; its report waits on the
  // main queue, which only this test runs (so this wait must not run it).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while ((first->running() || desktop->dispatch.queued() == queuedBefore) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(first->running());
  ASSERT_GT(desktop->dispatch.queued(), queuedBefore) << "the exit was never reported";
  // Meanwhile "Try again" replaced it; the late hand-over must not add a server.
  ui->startAgain();
  ASSERT_TRUE(waitFor([&] {
    return ui->currentServer() && ui->currentServer() != first && ui->currentServer()->pageLink();
  }));
  // A third start would show in a moment; on a slow machine this look only sees less.
  desktop->dispatch.settle(2);
  EXPECT_EQ(seen("start").size(), 2u);
  EXPECT_FALSE(ui->handingOver());
  EXPECT_FALSE(ui->handOverFrom());
}

}  // namespace
}  // namespace merbit::testing
