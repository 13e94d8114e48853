// Launch, readiness, exits and the restart budget with the real test office.
#include <signal.h>

#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"
#include "app/util/files.hpp"
#include "testing/cpp/port_holder.hpp"

namespace merbit::testing {
namespace {

using StartTest = AppScenario;

TEST_F(StartTest, LaunchShowsTheStartingNoteThenTheOfficePage) {
  launch();
  EXPECT_EQ(desktop->web.events().front().kind, WebEvent::html);
  EXPECT_NE(desktop->web.events().front().text.find("Starting the office…"), std::string::npos);
  EXPECT_GE(desktop->window.fronted, 1);
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  EXPECT_FALSE(ui->keepRunning());
  EXPECT_FALSE(desktop->statusItem.present);
  EXPECT_FALSE(desktop->menus.previousVisible);
}

TEST_F(StartTest, KeepRunningFromTheSettingsWhenOnAndAsked) {
  knobs({{"settings", {{"merbit", true}, {"keepRunning", {{"on", true}, {"asked", true}}}}}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  EXPECT_TRUE(ui->keepRunning());
  EXPECT_TRUE(desktop->statusItem.present);
  EXPECT_TRUE(desktop->statusItem.keepRunningChecked);
  EXPECT_EQ(desktop->loginItem.registers, 0);  // the login item is not touched here
}

TEST_F(StartTest, FiveExitsOfALiveOfficeUseTheBudgetThenStop) {
  live();
  knobs({{"exitAfterMs", 300}, {"exitCode", 1}});
  launch();
  // Five starts of node one after another.
  ASSERT_TRUE(
      waitFor([&] { return showsNote("The office stopped. The log has the reason."); }, 300));
  // Each start keeps the log before it; the restart line opens each new log.
  const std::string log = officeLog();
  const std::string previous = readFile(values->prevLogPath).value_or("");
  EXPECT_NE(previous.find("[merbit] restart 3 of 4: the office stopped (exit 1); started again "
                          "after 0 s."),
            std::string::npos)
      << previous;
  EXPECT_NE(log.find("[merbit] restart 4 of 4: the office stopped (exit 1); started again after "
                     "0 s."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[merbit] the office stopped (exit 1). 5 failed starts in 10 minutes: no "
                     "more restarts. Try again starts it."),
            std::string::npos);
  EXPECT_EQ(seen("start").size(), 5u);
}

TEST_F(StartTest, SignalExitsAreNamedAsSignals) {
  live();
  knobs({{"exitAfterMs", 300}, {"exitSignal", "SIGKILL"}});
  launch();
  ASSERT_TRUE(waitFor([&] { return logHas("restart 1 of 4: the office stopped (signal 9)"); }));
}

// The office ends while the app reads its settings, and the app learns of the
// end first: the page of a server whose exit was handled must not cover the
// note that the exit showed.
TEST_F(StartTest, AnOfficeThatEndsWhileItsSettingsAreReadKeepsTheStoppedNote) {
  live();
  knobs({{"exitAtSettings", true}, {"exitCode", 1}});
  launch();
  ASSERT_TRUE(
      waitFor([&] { return showsNote("The office stopped. The log has the reason."); }, 300));
  // The last request for the settings fails a second after the end. Nothing
  // marks when the app has dealt with it, so a short look: on a slow machine
  // it only sees less.
  desktop->dispatch.settle(2);
  EXPECT_TRUE(showsNote("The office stopped. The log has the reason."));
  EXPECT_EQ(seen("start").size(), 5u);
}

TEST_F(StartTest, AnOfficeNotSetUpStopsAtOnce) {
  knobs({{"exitAfterMs", 300}, {"exitCode", 1}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office stopped."); }));
  desktop->dispatch.settle(1);
  EXPECT_EQ(seen("start").size(), 1u);
  EXPECT_FALSE(logHas("restart"));
}

TEST_F(StartTest, TryAgainDropsAWaitingRestartAndStartsWithAnEmptyBudget) {
  live();
  timings.restartWait = 3;
  knobs({{"exitAfterMs", 300}, {"exitCode", 1}});
  launch();
  // The restart line reaches the log only with the restart; until then a
  // stopped current server means one is waiting. The server is current a
  // moment before its process exists, so its start must have been seen first.
  ASSERT_TRUE(waitFor([&] {
    return seen("start").size() == 1 && ui->currentServer() && !ui->currentServer()->running();
  }));
  knobs(nlohmann::json::object());
  ui->startAgain();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  desktop->dispatch.settle(3.5);
  EXPECT_EQ(seen("start").size(), 2u);  // the waiting restart never ran
  EXPECT_FALSE(logHas("restart 2 of 4"));
}

TEST_F(StartTest, HandOverKeepsThePageAndStartsANewServer) {
  live();
  knobs({{"exitWhenFile", "exit-now"}, {"exitCode", 75}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const int oldPort = ui->currentServer()->port();
  const size_t loadsBefore = desktop->web.events().size();
  knobs(nlohmann::json::object());
  dir.write("home/exit-now", "");
  ASSERT_TRUE(waitFor([&] { return ui->handOverFrom() == oldPort; }));
  // The hook answers false: the app loads the new page at once.
  ASSERT_TRUE(waitFor([&] { return desktop->web.events().size() > loadsBefore + 1; }));
  const auto events = desktop->web.events();
  EXPECT_EQ(events[loadsBefore].kind, WebEvent::evaluate);
  EXPECT_NE(events[loadsBefore].text.find("window.__merbitOfficeReady"), std::string::npos);
  EXPECT_EQ(events[loadsBefore + 1].kind, WebEvent::load);
  for (size_t i = loadsBefore; i < events.size(); ++i) EXPECT_NE(events[i].kind, WebEvent::html);
  EXPECT_FALSE(logHas("restart"));
}

TEST_F(StartTest, AnAcceptedHandOverLoadsThePageOnlyAfterTheLimit) {
  live();
  knobs({{"exitWhenFile", "exit-now"}, {"exitCode", 75}});
  launch();
  desktop->web.hookAnswer = true;
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  knobs(nlohmann::json::object());
  dir.write("home/exit-now", "");
  ASSERT_TRUE(waitFor([&] {
    const auto last = desktop->web.last();
    return last && last->kind == WebEvent::evaluate;
  }));
  const auto asked = desktop->web.events().size();
  const auto hook = *desktop->web.last();
  ASSERT_TRUE(waitFor([&] { return desktop->web.events().size() > asked; }));
  const auto next = desktop->web.events().at(asked);
  EXPECT_EQ(next.kind, WebEvent::load);
  // The page may still move itself until the limit: the load comes no sooner,
  // however late this test looks.
  EXPECT_GE(std::chrono::duration<double>(next.at - hook.at).count(),
            timings.handOverLimit - 0.001);
}

TEST_F(StartTest, UpdateFailedShowsTheReasonTheServerGave) {
  live();
  knobs({{"output", {{{"atMs", 200}, {"text", "MERBIT_UPGRADE_FAILED  a <b>disk</b> & more \n"}}}},
         {"exitAfterMs", 600},
         {"exitCode", 76}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office update did not finish."); }));
  EXPECT_TRUE(showsNote("<p class=\"detail\">a &lt;b&gt;disk&lt;/b&gt; &amp; more</p>"));
  EXPECT_TRUE(
      logHas("[merbit] the office update did not finish: no restart. Try again starts it."));
}

TEST_F(StartTest, UpdateFailedWithoutAReasonShowsAnEmptyOne) {
  live();
  knobs({{"exitAfterMs", 300}, {"exitCode", 76}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office update did not finish."); }));
  EXPECT_FALSE(showsNote("class=\"detail\""));
  EXPECT_TRUE(showsNote("merbit:start-fresh"));
}

TEST_F(StartTest, UpgradingLineShowsTheUpdatingNote) {
  knobs({{"output", {{{"atMs", 100}, {"text", "MERBIT_UPGRADING\n"}}}}, {"noPageLine", true}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("Updating your office."); }));
  EXPECT_EQ(ui->stoppedNote(), NoteText::of(NoteText::Kind::stopped));
}

TEST_F(StartTest, PortTakenOnTheFirstStartDoesNotRestart) {
  const int port = freePortForTest();
  PortHolder holder(port);
  live({{"port", port}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote(std::string("(") + std::to_string(port) + ")"); }));
  EXPECT_TRUE(logHas("[merbit] Port " + std::to_string(port) + " is held by another program"));
  desktop->dispatch.settle(1);
  EXPECT_FALSE(logHas("restart"));
}

TEST_F(StartTest, PortTakenOnAnAutomaticRestartCountsAgainstTheBudget) {
  const int port = freePortForTest();
  live({{"port", port}});
  knobs({{"exitWhenFile", "exit-now"}, {"exitCode", 1}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  dir.write("home/exit-now", "");
  // While the restart waits, another program takes the port. The restart is
  // a task of the main queue, which runs only inside this test's waits.
  ASSERT_TRUE(waitFor([&] { return !ui->currentServer()->running(); }));
  PortHolder holder(port);
  const std::string taken = "Port " + std::to_string(port) + " is held by another program";
  ASSERT_TRUE(
      waitFor([&] { return showsNote(std::string("(") + std::to_string(port) + ")"); }, 300));
  EXPECT_TRUE(logHas("[merbit] the office stopped (" + taken));
  EXPECT_TRUE(logHas("5 failed starts in 10 minutes: no more restarts."));
}

TEST_F(StartTest, BadPortShowsItsNote) {
  live({{"port", 80}});
  launch();
  ASSERT_TRUE(
      waitFor([&] { return showsNote("company.json names a port the office cannot use."); }));
  EXPECT_TRUE(logHas("[merbit] " + home + "/company.json names port 80."));
}

TEST_F(StartTest, ALateServerGetsTheNoAnswerNoteThenItsPage) {
  timings.firstReady = 1;
  // The office answers only once the note is up.
  knobs({{"setupWhenFile", "answer-now"}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office has not answered yet."); }));
  dir.write("home/answer-now", "");
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  EXPECT_TRUE(logHas("[merbit] the office answered late: the window opens it."));
}

// The app folder's runtime is missing or damaged: the window shows a note
// with the log link, and the log says what went wrong with which node.
struct BrokenRuntime {
  std::string name;
  std::string content;  // the file in the runtime's place; empty: none at all
  std::string note;
  std::vector<std::string> logged;
};

void PrintTo(const BrokenRuntime& c, std::ostream* os) {
  *os << c.name;
}

class BrokenRuntimeTest : public AppScenario,
                          public ::testing::WithParamInterface<BrokenRuntime> {};

TEST_P(BrokenRuntimeTest, ShowsANoteAndTheLogSaysWhy) {
  const BrokenRuntime& c = GetParam();
  packaged = true;
  const std::string node = dir.path() + "/runtime";
  if (!c.content.empty()) {
    dir.write("runtime", c.content);
    std::filesystem::permissions(node, std::filesystem::perms::owner_all);
  }
  env["MERBIT_NODE"] = node;  // the app folder's Contents/MacOS/node links here
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote(c.note); })) << officeLog();
  EXPECT_TRUE(showsNote("merbit:show-log"));
  const std::string tried = dir.path() + "/Merbit.app/Contents/MacOS/node";
  for (std::string line : c.logged) {
    if (const auto at = line.find("<node>"); at != std::string::npos) line.replace(at, 6, tried);
    EXPECT_TRUE(logHas(line)) << line << "\n" << officeLog();
  }
  desktop->dispatch.settle(1);
  EXPECT_FALSE(logHas("restart"));
}

INSTANTIATE_TEST_SUITE_P(
    Runtimes, BrokenRuntimeTest,
    ::testing::Values(
        BrokenRuntime{"Missing",
                      "",
                      "The office could not start. The log has more.",
                      {"[merbit] the office could not start: cannot start <node>: No such file or "
                       "directory"}},
        BrokenRuntime{"NotAProgram",
                      std::string("\x7F"
                                  "ELF\x02\x01\x01",
                                  7),
                      "The office could not start. The log has more.",
                      {"[merbit] the office could not start: cannot start <node>: Exec format "
                       "error"}},
        BrokenRuntime{"DiesAtOnce",
                      "#!/bin/sh\necho 'node: damaged runtime' >&2\nexit 1\n",
                      "The office stopped. The log has the reason.",
                      {"node: damaged runtime",
                       "[merbit] the office stopped (exit 1) before it was set up. Try again "
                       "starts it."}},
        BrokenRuntime{"Crashes",
                      "#!/bin/sh\nkill -SEGV $$\n",
                      "The office stopped. The log has the reason.",
                      {"[merbit] the office stopped (signal 11) before it was set up. Try again "
                       "starts it."}}),
    [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace merbit::testing
