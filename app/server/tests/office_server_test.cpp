// The office server object against the real test office: node through tsx,
// real pipes, real HTTP on 127.0.0.1.
#include "app/server/office_server.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <regex>

#include "app/server/tests/test_office.hpp"
#include "app/util/files.hpp"
#include "app/util/shell_error.hpp"

namespace merbit {
namespace {

using nlohmann::json;
using testing::eventually;
using testing::kStartLimit;
using testing::plainPath;
using testing::TestOffice;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the wall clock cannot upset the timing checks.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Collects onExit reports under a mutex, since they arrive on a thread other than the test's.
struct Exits {
  std::mutex lock;
  std::vector<std::pair<int32_t, Termination>> seen;
  // Every test sets this before start, so an early exit cannot arrive before the handler is in
  // place.
  void watch(OfficeServer& server) {
    server.setOnExit([this](int32_t code, Termination reason) {
      std::lock_guard hold(lock);
      seen.emplace_back(code, reason);
    });
  }
  size_t count() {
    std::lock_guard hold(lock);
    return seen.size();
  }
};

// For each case, builds values from the environment and the info text and checks that the server's
// environment holds exactly the fixed names plus the case's present ones; names come out sorted,
// which the comparison with the sorted list relies on.
TEST(OfficeServerEnvironmentTest, ExactlyTheServersVariables) {
  struct Case {
    std::string name;
    Environment env;
    std::string info;
    std::vector<std::string> present, absent;
  };
  // MERBIT_BATCH comes only with a counts key; TMPDIR is passed even when empty but
  // DBUS_SESSION_BUS_ADDRESS is not; source mode leaves out MERBIT_APP and both counts variables
  // even when the info has them.
  const std::vector<Case> cases{
      {"source mode, an empty bus address",
       {{"MERBIT_SOURCE", "/src"}, {"DBUS_SESSION_BUS_ADDRESS", ""}},
       R"({"MerbitCountsKey":"k","MerbitBatch":"b"})",
       {},
       {"MERBIT_APP", "MERBIT_COUNTS_KEY", "MERBIT_BATCH", "TMPDIR", "DBUS_SESSION_BUS_ADDRESS"}},
      {"empty counts key",
       {{"TMPDIR", ""}},
       R"({"MerbitBatch":"b"})",
       {"MERBIT_APP", "TMPDIR"},
       {"MERBIT_COUNTS_KEY", "MERBIT_BATCH"}},
      {"counts key only",
       {},
       R"({"MerbitCountsKey":"k"})",
       {"MERBIT_APP", "MERBIT_COUNTS_KEY"},
       {"MERBIT_BATCH"}},
      {"counts key and batch, the session bus",
       {{"TMPDIR", "/t"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus"},
        {"XDG_RUNTIME_DIR", "/run/user/1"}},
       R"({"MerbitCountsKey":"k","MerbitBatch":"b"})",
       {"MERBIT_APP", "MERBIT_COUNTS_KEY", "MERBIT_BATCH", "TMPDIR", "DBUS_SESSION_BUS_ADDRESS",
        "XDG_RUNTIME_DIR"},
       {}},
  };
  for (const auto& c : cases) {
    testing::TempDir home;
    Environment env = c.env;
    env["MERBIT_HOME"] = home.path();
    // A variable not on the list, which must not reach the server.
    env["SECRET_OF_THE_APP"] = "never passed on";
    const auto values =
        computeValues(ValuesInput{env, "/opt/Merbit.app/Contents/MacOS/Merbit", "/home/u", c.info});
    // The path source is given as a lambda, so no login shell runs.
    const auto server = OfficeServer::make(values, [] { return ServerPath{"/p", true}; });
    const Environment got = server->environment();
    std::vector<std::string> names;
    for (const auto& [name, value] : got) names.push_back(name);
    std::vector<std::string> expected{"AGENT_OFFICE_HOME",
                                      "HOME",
                                      "LANG",
                                      "LOGNAME",
                                      "MERBIT_COMMIT",
                                      "MERBIT_FFMPEG_BIN",
                                      "MERBIT_GIT_BIN",
                                      "MERBIT_HOME",
                                      "MERBIT_NPM_CLI",
                                      "MERBIT_RECORDS",
                                      "MERBIT_UV_BIN",
                                      "MERBIT_VERSION",
                                      "OFFICE_UI_DIR",
                                      "PATH",
                                      "PORT",
                                      "USER"};
    expected.insert(expected.end(), c.present.begin(), c.present.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << c.name;
    for (const auto& name : c.absent) EXPECT_FALSE(got.contains(name)) << c.name << " " << name;
    EXPECT_EQ(got.at("PATH"), "/p");
    EXPECT_EQ(got.at("PORT"), std::to_string(server->port()));
    EXPECT_EQ(got.at("HOME"), "/home/u");
    EXPECT_EQ(got.at("MERBIT_GIT_BIN"), "/opt/Merbit.app/Contents/Resources/git/bin");
    EXPECT_EQ(got.at("AGENT_OFFICE_HOME"), home.path() + "/office-home");
    if (got.contains("MERBIT_APP")) {
      EXPECT_EQ(got.at("MERBIT_APP"), "/opt/Merbit.app");
    }
  }
}

// One run: the start note opens the log with a timestamp, the previous log moves to prevLogPath,
// and neither the page line nor its pass reaches the log.
TEST(OfficeServerTest, StartsWithTheExactEnvironmentAndKeepsThePageLineOutOfTheLog) {
  TestOffice office;
  office.home.write("server.log", "the last run\n");
  // Written to stderr at once, so the log must take the child's error stream as well.
  office.knobs({{"output", {{{"atMs", 0}, {"text", "to stderr\n"}, {"to", "stderr"}}}}});
  const auto server = OfficeServer::make(office.values, plainPath);
  EXPECT_FALSE(server->live());
  server->start("[merbit] restart 1 of 4: the office stopped (exit 1); started again after 10 s.");
  EXPECT_EQ(server->waitUntilReady(kStartLimit), "setup");
  EXPECT_EQ(server->pageLink()->text,
            "http://127.0.0.1:" + std::to_string(server->port()) + "/#page=test-pass");
  EXPECT_EQ(server->pagePass(), "test-pass");
  // A second start on the same object must throw rather than launch again.
  EXPECT_THROW(server->start(std::nullopt), ShellError);  // one run per object

  // The test office records its own start (environment, working folder, argv), which is compared
  // with what the server object meant to pass.
  const auto start = office.seen().at(0);
  json expectedEnv;
  for (const auto& [name, value] : server->environment()) expectedEnv[name] = value;
  EXPECT_EQ(start["env"], expectedEnv);
  EXPECT_EQ(start["cwd"], office.values.serverDir);
  EXPECT_TRUE(start["argv"].back().get<std::string>().ends_with("/apps/server/src/main.ts"));
  EXPECT_TRUE(std::filesystem::is_directory(office.home.path() + "/office-home"));
  // The old log's content moved unchanged to prevLogPath.
  EXPECT_EQ(readFile(office.values.prevLogPath), "the last run\n");

  // Polls, because output reaches the log on another thread.
  ASSERT_TRUE(eventually([&] { return office.log().find("to stderr") != std::string::npos; }));
  const std::string log = office.log();
  // A UTC timestamp and the start note, then the office's first lines in the order they were
  // written.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ \\[merbit\\] restart 1 of 4: "
                      "the office stopped \\(exit 1\\); started again after 10 s\\.\n"
                      "\\[setup\\] setup mode\n"
                      "Merbit source mode: server ")))
      << log;
  // Neither the page line's marker nor the pass may appear in the log.
  EXPECT_EQ(log.find("MERBIT_PAGE"), std::string::npos);
  EXPECT_EQ(log.find("test-pass"), std::string::npos);
  server->stop();
}

// Output cut mid-word across writes 150 ms apart is joined into lines before it is sorted. Bare
// MERBIT_UPGRADING lines count even with blanks around them, but "MERBIT_UPGRADING now" does not,
// so the count is 2; the last failure reason wins, trimmed.
TEST(OfficeServerTest, SortsOutputLinesSplitAnywhere) {
  TestOffice office;
  office.home.write("company.json", "{}");
  // noPageLine keeps the run from becoming ready; the exit with code 3 at 900 ms comes after the
  // last piece at 600 ms.
  office.knobs({{"noPageLine", true},
                {"exitAfterMs", 900},
                {"exitCode", 3},
                {"output",
                 {{{"atMs", 0}, {"text", "MERBIT_UPG"}},
                  {{"atMs", 150}, {"text", "RADING\n  MERBIT_UPGRADING \t\n"}},
                  {{"atMs", 300}, {"text", "MERBIT_UPGRADING now\nMERBIT_UPGRADE_FAILED  old "}},
                  {{"atMs", 450}, {"text", "reason \nMERBIT_UPGRADE_FAILED  disk full \nlast wo"}},
                  {{"atMs", 600}, {"text", "rds"}}}}});
  const auto server = OfficeServer::make(office.values, plainPath);
  EXPECT_TRUE(server->live());
  std::atomic<int> upgrading{0};
  server->setOnUpgrading([&] { ++upgrading; });
  Exits exits;
  exits.watch(*server);
  server->start(std::nullopt);
  ASSERT_TRUE(eventually([&] { return exits.count() == 1; }));
  // The exit and the output come on threads of their own: the last words
  // reach the log only after every line before them was handled.
  ASSERT_TRUE(eventually([&] { return office.log().ends_with("last words"); }));
  server->closeLog();
  EXPECT_EQ(upgrading.load(), 2);
  EXPECT_TRUE(server->upgradingSince().has_value());
  EXPECT_EQ(server->upgradeFailure(), "disk full");
  EXPECT_EQ(exits.seen.at(0), std::make_pair(3, Termination::exit));
  const std::string log = office.log();
  EXPECT_EQ(log.find("[setup]"), std::string::npos);  // the office is set up
  // Every line still goes into the log exactly as written, blanks kept, ending with the
  // unterminated last words.
  const std::string output =
      "MERBIT_UPGRADING\n  MERBIT_UPGRADING \t\nMERBIT_UPGRADING now\n"
      "MERBIT_UPGRADE_FAILED  old reason \nMERBIT_UPGRADE_FAILED  disk full \nlast words";
  ASSERT_GE(log.size(), output.size());
  EXPECT_EQ(log.substr(log.size() - output.size()), output);
}

// Only the localhost line, on the server's own port, is expected to be taken; the others fail on
// port, host or form.
TEST(OfficeServerTest, TakesOnlyItsOwnPageLinkAndNeverLogsAPageLine) {
  for (const std::string line :
       {"http://127.0.0.1:1/#page=other-port", "http://10.0.0.1:PORT/#page=x", "not a url at all",
        "http://localhost:PORT/#page=mine"}) {
    TestOffice office;
    // The line after the page line reaches the log once the page line was handled.
    office.knobs({{"pageLine", line}, {"afterPage", "after\n"}});
    const auto server = OfficeServer::make(office.values, plainPath);
    server->start(std::nullopt);
    ASSERT_TRUE(eventually([&] { return office.log().find("after") != std::string::npos; }));
    const bool mine = line.ends_with("mine");
    EXPECT_EQ(server->pageLink().has_value(), mine) << line;
    EXPECT_EQ(office.log().find("MERBIT_PAGE"), std::string::npos);
    // The fragment marker is absent too, whether the line was taken or refused.
    EXPECT_EQ(office.log().find("#page"), std::string::npos);
    server->stop();
  }
}

TEST(OfficeServerTest, ReportsExitsButNeverAfterStop) {
  struct Case {
    json knobs;
    std::pair<int32_t, Termination> expected;
  };
  // An end by signal reports the signal number with Termination::signal; a plain exit reports its
  // code.
  for (const auto& c : std::vector<Case>{
           {{{"exitAfterMs", 100}, {"exitSignal", "SIGKILL"}}, {SIGKILL, Termination::signal}},
           {{{"exitAfterMs", 100}, {"exitCode", 75}}, {75, Termination::exit}},
       }) {
    TestOffice office;
    office.knobs(c.knobs);
    const auto server = OfficeServer::make(office.values, plainPath);
    Exits exits;
    exits.watch(*server);
    server->start(std::nullopt);
    ASSERT_TRUE(eventually([&] { return exits.count() == 1; }));
    EXPECT_EQ(exits.seen.at(0), c.expected);
    server->stop();  // already ended: returns at once
  }

  // Killed from outside while not stopping: the signal and its number.
  TestOffice office;
  const auto server = OfficeServer::make(office.values, plainPath);
  Exits exits;
  exits.watch(*server);
  server->start(std::nullopt);
  ASSERT_TRUE(
      eventually([&] { return readFile(office.home.path() + "/test-office.pid").has_value(); }));
  ::kill(std::stoi(*readFile(office.home.path() + "/test-office.pid")), SIGTERM);
  ASSERT_TRUE(eventually([&] { return exits.count() == 1; }));
  EXPECT_EQ(exits.seen.at(0), std::make_pair(SIGTERM, Termination::signal));

  // Stopped: no report.
  TestOffice stopped;
  const auto running = OfficeServer::make(stopped.values, plainPath);
  Exits none;
  none.watch(*running);
  running->start(std::nullopt);
  // Waits for readiness so the stop meets a running process.
  ASSERT_TRUE(running->waitUntilReady(kStartLimit));
  running->stop();
  EXPECT_FALSE(running->running());
  // Nothing marks the reaper's end, so a short look: on a slow machine it only
  // sees less.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(none.count(), 0u);
}

TEST(OfficeServerTest, StopOfANeverStartedServerReturnsAtOnce) {
  TestOffice office;
  const auto server = OfficeServer::make(office.values, plainPath);
  Exits exits;
  exits.watch(*server);
  const auto start = Clock::now();
  server->stop();
  server->closeLog();
  // Far below the 10 s a stop gives a running server.
  EXPECT_LT(secondsSince(start), 5);
  EXPECT_EQ(exits.count(), 0u);
  // Nothing ever ran, so running stays false after the stop.
  EXPECT_FALSE(server->running());
}

// The server ignores SIGTERM, so the stop has to wait out its grace period and then kill.
TEST(OfficeServerTest, StopKillsAServerThatIgnoresSigterm) {
  TestOffice office;
  office.knobs({{"ignoreSigterm", true}});
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  ASSERT_TRUE(server->waitUntilReady(kStartLimit));
  const auto start = Clock::now();
  server->stop();
  // The 9.9 bound shows the full grace period passed before the kill.
  EXPECT_GE(secondsSince(start), 9.9);
  EXPECT_LT(secondsSince(start), 60);  // killed, not waited for
  // The reaper may be slow to collect the killed process on a loaded machine.
  EXPECT_TRUE(eventually([&] { return !server->running(); }));
}

TEST(OfficeServerTest, StartFailuresThrow) {
  TestOffice office;
  office.home.write("server.log", "kept\n");
  // A MERBIT_NODE that does not exist makes the launch fail with system_error.
  const auto badNode =
      computeValues(ValuesInput{{{"MERBIT_SOURCE", office.values.sourceRoot.value()},
                                 {"MERBIT_NODE", office.home.path() + "/no-node"},
                                 {"MERBIT_HOME", office.home.path()}},
                                "/x/Merbit",
                                office.home.path(),
                                ""});
  EXPECT_THROW(OfficeServer::make(badNode, plainPath)->start(std::nullopt), std::system_error);
  EXPECT_EQ(readFile(office.values.prevLogPath), "kept\n");  // rotated before the launch

  // The records path lies beneath company.json, a file, so it cannot exist as a folder and start
  // throws.
  office.home.write("company.json", R"({"records": ")" + office.home.path() + "/company.json/x\"}");
  EXPECT_THROW(OfficeServer::make(office.values, plainPath)->start(std::nullopt), std::exception);
}

TEST(ReadinessTest, NeedsThePageLineAndAGoodSetupAnswer) {
  TestOffice office;
  office.knobs({{"pageDelayMs", 1500}});
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  const auto start = Clock::now();
  EXPECT_EQ(server->waitUntilReady(kStartLimit), "setup");
  // 1.4 rather than 1.5 leaves room between the office's own start and this clock's.
  EXPECT_GE(secondsSince(start), 1.4);
  // Nothing asked "/api/setup" before the page line came.
  const double began = office.seen().at(0)["at"];
  for (const auto& request : office.requests("/api/setup")) {
    EXPECT_GE(request["at"].get<double>() - began, 1400) << request;
  }
  server->stop();

  // Each office breaks one condition (a 500 status, a non-string mode, a non-object body, no page
  // line), so each wait ends with nothing at its 1.5 s deadline.
  for (const json& knobs : {json{{"setupStatus", 500}}, json{{"setupBody", R"({"mode": 1})"}},
                            json{{"setupBody", "[]"}}, json{{"noPageLine", true}}}) {
    TestOffice bad;
    bad.knobs(knobs);
    const auto never = OfficeServer::make(bad.values, plainPath);
    never->start(std::nullopt);
    EXPECT_EQ(never->waitUntilReady(1.5), std::nullopt) << knobs;
    never->stop();
  }
}

TEST(ReadinessTest, AnUpgradeLineExtendsTheDeadline) {
  // The wait begins once the upgrade line is in, so it cannot pass its 2 s
  // before the line moves it; the office answers 5 s after it started.
  TestOffice office;
  office.knobs(
      {{"setupReadyAfterMs", 5000}, {"output", {{{"atMs", 0}, {"text", "MERBIT_UPGRADING\n"}}}}});
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  ASSERT_TRUE(eventually([&] { return server->upgradingSince().has_value(); }));
  // Passes only if upgradingSince plus kUpgradeLimit reaches past the office's answer at 5 s.
  EXPECT_EQ(server->waitUntilReady(2), "setup");
  server->stop();

  // Without the line the wait ends at its deadline, long before this office
  // would answer.
  TestOffice plain;
  plain.knobs({{"setupReadyAfterMs", 600000}});
  const auto slow = OfficeServer::make(plain.values, plainPath);
  slow->start(std::nullopt);
  // Waits until the office has started so the timing covers only the wait.
  ASSERT_TRUE(eventually([&] { return !plain.seen().empty(); }));
  const auto start = Clock::now();
  EXPECT_EQ(slow->waitUntilReady(2), std::nullopt);
  EXPECT_GE(secondsSince(start), 2);
  EXPECT_LT(secondsSince(start), 60);
  slow->stop();
}

TEST(ReadinessTest, AnEndedProcessEndsTheWaitAtOnce) {
  TestOffice office;
  // The process exits after 500 ms without a page line; the wait must end through running() or the
  // half-second waitFor, not at the 600 s deadline.
  office.knobs({{"noPageLine", true}, {"exitAfterMs", 500}, {"exitCode", 1}});
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  ASSERT_TRUE(eventually([&] { return !office.seen().empty(); }));
  const auto start = Clock::now();
  EXPECT_EQ(server->waitUntilReady(600), std::nullopt);
  // Far below the deadline: the end of the process ended the wait.
  EXPECT_LT(secondsSince(start), 120);
}

// Without a page line there is no pass, so call and merbitSettings send nothing; the only requests
// the office sees are the test's own /api/setup probes.
TEST(ServerCallTest, NothingIsSentWithoutAPass) {
  TestOffice office;
  office.knobs({{"noPageLine", true}});
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  const std::string setup = "http://127.0.0.1:" + std::to_string(server->port()) + "/api/setup";
  // probe is used directly as the readiness check, since waitUntilReady needs a page line.
  ASSERT_TRUE(eventually([&] { return probe(setup).has_value(); }));
  EXPECT_EQ(server->call("GET", "/api/merbit/settings"), std::nullopt);
  EXPECT_EQ(server->merbitSettings(), std::nullopt);
  for (const auto& entry : office.seen()) {
    if (entry["kind"] == "request") {
      EXPECT_EQ(entry["url"], "/api/setup");
    }
  }
  server->stop();

  // Never a call anywhere but the loopback address.
  EXPECT_EQ(probe("http://192.0.2.1:80/"), std::nullopt);
  EXPECT_EQ(probe("https://127.0.0.1:1/"), std::nullopt);
}

// The pass from the page link goes out as x-office-page, and a JSON body gets its content type and
// arrives intact.
TEST(ServerCallTest, CarriesThePassAndAJsonBody) {
  TestOffice office;
  const auto server = OfficeServer::make(office.values, plainPath);
  server->start(std::nullopt);
  ASSERT_TRUE(server->waitUntilReady(kStartLimit));
  const auto answer = server->call("POST", "/api/merbit/keep-running",
                                   json{{"on", true}, {"where", "menu_bar"}, {"loginItem", "ok"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  const auto request = office.requests("/api/merbit/keep-running").at(0);
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["headers"]["x-office-page"], "test-pass");
  EXPECT_EQ(request["headers"]["content-type"], "application/json");
  EXPECT_EQ(json::parse(request["body"].get<std::string>()),
            (json{{"on", true}, {"where", "menu_bar"}, {"loginItem", "ok"}}));
  // call gives back any status; only merbitSettings requires 200.
  EXPECT_EQ(server->call("GET", "/nowhere")->status, 404);
  EXPECT_EQ(server->merbitSettings(),
            (json{{"merbit", true}, {"keepRunning", {{"on", false}, {"asked", false}}}}));
  server->stop();
}

TEST(ServerCallTest, SettingsOnlyWhenMerbitIsTrue) {
  // false, the string "true" and an array are each refused.
  for (const json& settings : {json{{"merbit", false}}, json{{"merbit", "true"}}, json::array()}) {
    TestOffice office;
    office.knobs({{"settings", settings}});
    const auto server = OfficeServer::make(office.values, plainPath);
    server->start(std::nullopt);
    ASSERT_TRUE(server->waitUntilReady(kStartLimit));
    EXPECT_EQ(server->merbitSettings(), std::nullopt) << settings;
    server->stop();
  }
}

TEST(IsOfficeTest, LoopbackNameAndThisPort) {
  TestOffice office;
  const auto server = OfficeServer::forTestPort(office.values, 4190);
  EXPECT_THROW(server->start(std::nullopt), ShellError);  // never starts a process
  EXPECT_FALSE(server->running());
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
           {"http://127.0.0.1:4190/x", true},
           {"http://localhost:4190", true},
           {"http://127.0.0.1:4191/", false},
           {"http://127.0.0.1/", false},
           {"http://127.0.0.2:4190/", false},
           {"http://[::1]:4190/", false},
       }) {
    EXPECT_EQ(server->isOffice(*parseUrl(text)), expected) << text;
  }
}

}  // namespace
}  // namespace merbit
