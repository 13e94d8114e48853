// Saving the setup log with the office's script: the marker line counts only
// for an existing file inside the office home.
#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"
#include "app/util/files.hpp"

namespace merbit::testing {
namespace {

struct SetupLogCase {
  std::string mode;
  bool saved;
};

void PrintTo(const SetupLogCase& c, std::ostream* os) {
  *os << c.mode;
}

class SetupLogTest : public AppScenario, public ::testing::WithParamInterface<SetupLogCase> {};

TEST_P(SetupLogTest, SavesOnlyAFileInsideTheHome) {
  // The script that hangs runs into a short limit; every other one ends by
  // itself, within the generous limit of the scenario.
  if (GetParam().mode == "hang") timings.setupLogLimit = 2;
  knobs({{"setupLog", GetParam().mode}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  const auto reply = bridge({{"type", "saveSetupLog"}});
  if (GetParam().saved) {
    EXPECT_EQ(reply, (nlohmann::json{{"saved", true}, {"file", "merbit-setup-log.txt"}}));
    EXPECT_EQ(desktop->workspace.revealed,
              std::vector<std::string>{home + "/merbit-setup-log.txt"});
  } else {
    EXPECT_EQ(reply, (nlohmann::json{{"saved", false}}));
    EXPECT_TRUE(desktop->workspace.revealed.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SetupLogTest,
                         ::testing::Values(SetupLogCase{"good", true},
                                           SetupLogCase{"outside", false},
                                           SetupLogCase{"link", false},
                                           SetupLogCase{"missing", false},
                                           SetupLogCase{"fail", false}, SetupLogCase{"hang", false},
                                           // The output is read as repaired UTF-8: the marker then
                                           // names no file, and the reply stays valid JSON.
                                           SetupLogCase{"notText", false}),
                         [](const auto& p) { return p.param.mode; });

using SetupLogFlowTest = AppScenario;

TEST_F(SetupLogFlowTest, TheScriptGetsExactlyItsEnvironment) {
  env["TMPDIR"] = "/tmp";
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  bridge({{"type", "saveSetupLog"}});
  const auto seenEnv = nlohmann::json::parse(readFile(home + "/setup-log.env.json").value());
  std::vector<std::string> names;
  for (const auto& [name, value] : seenEnv.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"HOME", "LANG", "MERBIT_COMMIT", "MERBIT_HOME",
                                             "MERBIT_VERSION", "PATH", "TMPDIR"}));
  EXPECT_EQ(seenEnv["PATH"], "/usr/bin:/bin");
}

TEST_F(SetupLogFlowTest, AFailedSaveFromANoteShowsTheNoteAgainWithTheFailure) {
  knobs({{"setupLog", "fail"}, {"exitAfterMs", 300}, {"exitCode", 1}});
  launch();
  ASSERT_TRUE(waitFor([&] { return showsNote("The office stopped."); }));
  ui->decidePolicy(NavigationAction{"merbit:save-setup-log", true, false});
  // A second request while one runs is ignored.
  ui->decidePolicy(NavigationAction{"merbit:save-setup-log", true, false});
  ASSERT_TRUE(waitFor([&] { return showsNote("The setup log was not saved. Try again."); }));
  EXPECT_TRUE(showsNote("The office stopped."));
}

}  // namespace
}  // namespace merbit::testing
