// The self-check against the real test office, and git in scratch folders.
#include "app/server/self_check.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/server/tests/test_office.hpp"
#include "app/util/setup_state.hpp"
#include "app/util/shell_error.hpp"
#include "app/util/text.hpp"
#include "testing/cpp/program.hpp"

namespace merbit {
namespace {

using nlohmann::json;
using testing::plainPath;
using testing::TempDir;
using testing::TestOffice;

// Collects what runCheck prints through a PrintLine, one string per call, so tests can count
// lines, and all() rebuilds the output with a newline after each line.
struct Printed {
  std::vector<std::string> lines;
  PrintLine sink() {
    // The callback holds this, so the Printed must outlive every use of the sink.
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
  std::string all() const {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

// A scratch app folder whose git is the app's own (as packaging makes it).
std::string bundleWithGit(const TempDir& dir) {
  // Runs the packaging script that puts git under Contents and returns that Contents path. If the
  // script fails, the test fails, but the path is still returned.
  const std::string contents = dir.path() + "/Merbit.app/Contents";
  std::filesystem::create_directories(contents);
  const auto result = testing::runProgram(
      "/bin/bash", {testing::sourceDir() + "/packaging/bundle-git.sh", contents},
      testing::baseEnv());
  EXPECT_EQ(result.status, 0) << result.out;
  return contents;
}

TEST(CheckGitTest, CommitsInAScratchFolderThatIsAlwaysRemoved) {
  TempDir tmp;
  ProcessValues values;
  values.contents = "/nowhere/Contents";
  // TMPDIR in processEnv steers checkGit's scratch folder into tmp, so the emptiness checks prove
  // the folder is removed after success and after failure.
  values.processEnv = {{"TMPDIR", tmp.path()}};
  // contents names a folder that does not exist, so the git found on PATH can only be reported as
  // from this computer.
  const std::string line = checkGit({{"PATH", "/usr/bin:/bin"}, {"HOME", tmp.path()}}, values);
  EXPECT_TRUE(line.starts_with("ok: git version ")) << line;
  EXPECT_TRUE(line.find(" from this computer: init and commit in a temp folder (") !=
              std::string::npos);
  // The text between the last ( and the ) that ends the line must be exactly 12 characters long.
  EXPECT_EQ(line.size() - line.rfind('(') - 2, 12u) << line;
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // git not found: the failing step named, and still no folder left.
  try {
    // PATH holds only an empty folder, so no git can be found, and the error names the git
    // --exec-path step with status 127.
    checkGit({{"PATH", tmp.path()}}, values);
    ADD_FAILURE() << "no git should fail";
  } catch (const std::exception& error) {
    EXPECT_TRUE(std::string(error.what()).starts_with("git --exec-path exited 127: "))
        << error.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(CheckGitTest, TellsTheAppsGitFromAForeignOne) {
  TempDir dir;
  ProcessValues values;
  values.contents = bundleWithGit(dir);
  const std::string gitBin = values.contents + "/Resources/git/bin";
  // MERBIT_GIT_BIN points at the bundle's git bin folder, and with that folder first on PATH, the
  // git found is the bundled one.
  const std::string line =
      checkGit({{"PATH", gitBin + ":/usr/bin:/bin"}, {"MERBIT_GIT_BIN", gitBin}}, values);
  EXPECT_TRUE(line.find(" from the bundle: ") != std::string::npos) << line;

  try {
    // The same bundle, but with the system folders ahead of it on PATH: the git found is not the
    // bundled one, so checkGit throws.
    checkGit({{"PATH", "/usr/bin:/bin:" + gitBin}, {"MERBIT_GIT_BIN", gitBin}}, values);
    ADD_FAILURE() << "a foreign git first should fail";
  } catch (const std::exception& error) {
    const std::string text = error.what();
    EXPECT_TRUE(
        text.starts_with("this computer has no git, and the git on the server's PATH is not "
                         "the bundled one (exec path /"))
        << text;
  }
}

TEST(RunCheckTest, RefusesWithoutAScratchHome) {
  ProcessValues values;
  Printed printed;
  // Default ProcessValues set no home, so runCheck refuses at once with status 2 and prints a
  // single fail line.
  EXPECT_EQ(runCheck(values, printed.sink(), plainPath), 2);
  EXPECT_EQ(
      printed.all(),
      "fail: --check needs MERBIT_HOME (a temp folder), so it never touches this computer's own "
      "Merbit log\n");
}

// In each case runCheck must return 1 and print exactly one fail line containing firstFail. The
// printed text must never contain the page secret or the text test-pass. Where tail is set, the
// last printed line must be the log tail.
TEST(RunCheckTest, EachFailureHasItsLine) {
  struct Case {
    std::string name;
    json knobs;
    std::string company;
    OfficeServer::PathSource path;
    std::string firstFail;
    bool tail;
    // Long enough for any office that answers to do so; the one that never
    // does waits it out.
    double timeout = 120;
  };
  const std::vector<Case> cases{
      {"bad port",
       {},
       R"({"port": "4190"})",
       plainPath,
       "/company.json names port \"4190\". A port is a whole number from 1024 to 65535.",
       false},
      {"foreign git",
       {},
       "",
       [] {
         // A server PATH made only of the system folders, for the foreign git case.
         return ServerPath{"/usr/bin:/bin", true};
       },
       "fail: git: this computer has no git, and the git on the server's PATH is not the bundled "
       "one",
       false},
      {"never ready",
       {{"noPageLine", true},
        {"output", {{{"atMs", 0}, {"text", "see http://127.0.0.1:1/#page=secret now\n"}}}}},
       "",
       plainPath,
       "fail: no answer from /api/setup or no page link (server still running). Log tail:",
       true,
       30},
      {"exits at once",
       {{"exitAfterMs", 0}, {"exitCode", 1}},
       "",
       plainPath,
       "fail: no answer from /api/setup or no page link (server exited). Log tail:",
       true},
      {"root 404",
       {{"rootStatus", 404}},
       "",
       plainPath,
       "fail: the server runs, but the office page did not load (HTTP 404). Log tail:",
       true},
      {"no root element",
       {{"rootBody", "<div id='root'></div>"}},
       "",
       plainPath,
       "fail: the server runs, but the office page did not load (HTTP 200). Log tail:",
       true},
  };
  // A fresh TestOffice for each case, so knobs and company.json from one case never reach the
  // next.
  for (const auto& c : cases) {
    TestOffice office;
    office.knobs(c.knobs);
    // An empty company string leaves company.json unwritten.
    if (!c.company.empty()) office.home.write("company.json", c.company);
    Printed printed;
    EXPECT_EQ(runCheck(office.values, printed.sink(), c.path, c.timeout), 1) << c.name;
    const std::string out = printed.all();
    EXPECT_NE(out.find(c.firstFail), std::string::npos) << c.name << "\n" << out;
    EXPECT_EQ(out.find("secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("test-pass"), std::string::npos) << out;
    const auto fails = std::count_if(printed.lines.begin(), printed.lines.end(),
                                     [](const auto& l) { return l.starts_with("fail: "); });
    EXPECT_EQ(fails, 1) << c.name;
    if (c.tail) {
      EXPECT_EQ(printed.lines.back(), logTail(office.values.logPath)) << c.name;
      EXPECT_NE(out.find("[setup] setup mode"), std::string::npos) << c.name;
    }
  }
  // The line with the link reaches the log before the office ends, and the
  // end ends the wait: the tail has the line however slow the machine.
  TestOffice redacted;
  // cases[2] is the never-ready office. Adding an immediate exit with code 1 ends the wait at
  // once, so the 600 s limit is only an upper bound.
  json ending = cases[2].knobs;
  ending["exitAfterMs"] = 0;
  ending["exitCode"] = 1;
  redacted.knobs(ending);
  Printed printed;
  runCheck(redacted.values, printed.sink(), plainPath, 600);
  // The page value in the logged link comes out as <redacted>, not as the secret.
  EXPECT_NE(printed.all().find("see http://127.0.0.1:1/#page=<redacted> now"), std::string::npos)
      << printed.all();
}

TEST(RunCheckTest, SucceedsWithTwoLinesFromAnAppFolder) {
  // A scratch app folder: this Merbit, the installed node, the test office
  // as its server, and the app's own git.
  TempDir dir;
  // The folder is laid out as the app would be: the bundled git, the built binary under MacOS made
  // executable, node linked beside it and the test office linked as Resources/app.
  const std::string contents = bundleWithGit(dir);
  std::filesystem::create_directories(contents + "/MacOS");
  std::filesystem::copy_file(testing::builtProgram("MERBIT_BIN"), contents + "/MacOS/Merbit");
  std::filesystem::permissions(contents + "/MacOS/Merbit", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  std::filesystem::create_symlink(testing::nodePath(), contents + "/MacOS/node");
  std::filesystem::create_symlink(testing::sourceDir() + "/testing/office",
                                  contents + "/Resources/app");
  dir.write("Merbit.app/Contents/Info.json",
            R"({"CFBundleShortVersionString": "1.2.3", "MerbitCommit": "abc123"})");
  TempDir home;
  auto env = testing::baseEnv();
  env["MERBIT_HOME"] = home.path();
  // MERBIT_HOME is set to a scratch folder, since --check refuses to run without one.
  const auto result = testing::runProgram(contents + "/MacOS/Merbit", {"--check"}, env);
  EXPECT_EQ(result.status, 0) << result.out;
  const auto lines = split(result.out, '\n', false);
  ASSERT_EQ(lines.size(), 3u) << result.out;  // two lines and the end after the last feed
  EXPECT_TRUE(lines[0].starts_with("ok: git version ")) << lines[0];
  EXPECT_TRUE(
      lines[1].starts_with("ok: Merbit 1.2.3 (abc123): setup mode, /api/setup, the page "
                           "link and the office page answered on port "))
      << lines[1];
}

// A runtime that is missing or damaged in any of the ways a copy, a disk or
// an unpacking can damage it: the reason, with the node it tried.
TEST(CheckRuntimeTest, NamesTheNodeAndWhatIsWrong) {
  // Each case names a node that is broken in one way and expects checkRuntime to throw a
  // ShellError whose description is the node path followed by the reason.
  TempDir dir;
  const auto script = [&](const std::string& name, const std::string& body) {
    // script writes a sh script and sets its permissions to exactly owner read, write and execute.
    const std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  // A link to a file that does not exist, reported as missing just like an absent path.
  std::filesystem::create_symlink(dir.path() + "/gone", dir.path() + "/dangling");
  std::filesystem::create_directories(dir.path() + "/folder");
  // Written with no permission change, so the file exists but is reported as not executable.
  dir.write("plain", "#!/bin/sh\necho v24.0.0\n");
  // Seven bytes made executable that the system refuses to start, which puts the exec error into
  // the reason.
  const std::string garbage = dir.write("garbage", std::string("\x7F"
                                                               "ELF\x02\x01\x01",
                                                               7));
  std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
  struct Case {
    std::string node;
    std::string reason;
    double seconds = 120;  // met by every runtime here but the one that hangs
  };
  // A path below a plain file counts as missing. Output of two lines shows with ? between them,
  // and output longer than 80 characters is cut to 80 and followed by an ellipsis. Only the
  // hanging script gets a 1 s limit.
  const std::vector<Case> cases{
      {dir.path() + "/absent", "missing"},
      {dir.path() + "/dangling", "missing"},
      {dir.path() + "/plain/node", "missing"},
      {dir.path() + "/folder", "not a file"},
      {dir.path() + "/plain", "not executable"},
      {garbage, "could not start (Exec format error)"},
      {script("fails", "exit 3"), "--version exited 3"},
      {script("crashes", "kill -SEGV $$"), "--version ended by signal 11 (Segmentation fault)"},
      {script("hangs", "exec sleep 30"), "no answer to --version within 1 s", 1},
      {script("other", "echo hello"), "--version answered \"hello\", not a version"},
      {script("two", "printf 'v1\\nv2\\n'"), "--version answered \"v1?v2\", not a version"},
      {script("empty", "true"), "--version answered \"\", not a version"},
      {script("long", "printf 'x%.0s' $(seq 100)"),
       "--version answered \"" + std::string(80, 'x') + "…\", not a version"},
  };
  for (const auto& c : cases) {
    try {
      checkRuntime(c.node, c.seconds);
      ADD_FAILURE() << c.node << " passed";
    } catch (const ShellError& error) {
      EXPECT_EQ(error.description(), "node " + c.node + ": " + c.reason);
    }
  }
}

// The installed node must give a v24 version. The script then leaves background sleeps holding its
// output for 60 s, so checkRuntime has to answer when the script itself ends, not when the pipe
// closes.
TEST(CheckRuntimeTest, GivesTheVersionWithoutWaitingForWhatTheRuntimeLeftRunning) {
  EXPECT_TRUE(checkRuntime(testing::nodePath(), 120).starts_with("v24.")) << testing::nodePath();
  TempDir dir;
  // A child of the runtime keeps the pipe open after the runtime has ended.
  const std::string node = dir.write(
      "node", "#!/bin/sh\nsleep 60 >/dev/null 2>&1 </dev/null &\nsleep 60 &\necho v24.1.0\n");
  std::filesystem::permissions(node, std::filesystem::perms::owner_all);
  const auto begun = std::chrono::steady_clock::now();
  EXPECT_EQ(checkRuntime(node, 120), "v24.1.0");
  // Well before the children end (60 s) or the limit passes.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(50));
}

// The same app folder, but with no node beside the binary. The git line passes, the runtime line
// fails with status 1, and no server.log appears in the home.
TEST(RunCheckTest, AMissingRuntimeFailsWithTheNodeItTried) {
  TempDir dir;
  const std::string contents = bundleWithGit(dir);
  std::filesystem::create_directories(contents + "/MacOS");
  std::filesystem::copy_file(testing::builtProgram("MERBIT_BIN"), contents + "/MacOS/Merbit");
  std::filesystem::permissions(contents + "/MacOS/Merbit", std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
  std::filesystem::create_symlink(testing::sourceDir() + "/testing/office",
                                  contents + "/Resources/app");
  TempDir home;
  auto env = testing::baseEnv();
  env["MERBIT_HOME"] = home.path();
  const auto result = testing::runProgram(contents + "/MacOS/Merbit", {"--check"}, env);
  EXPECT_EQ(result.status, 1) << result.out;
  const auto lines = split(result.out, '\n', false);
  ASSERT_EQ(lines.size(), 3u) << result.out;
  EXPECT_TRUE(lines[0].starts_with("ok: git version ")) << lines[0];
  EXPECT_EQ(lines[1], "fail: node " + contents + "/MacOS/node: missing");
  // Nothing started: the server never opened its log.
  EXPECT_FALSE(std::filesystem::exists(home.path() + "/server.log"));
}

// TestOffice values run in source mode, so the second line names dev (dev) and the source
// checkout's testing/office folder instead of an app folder.
TEST(RunCheckTest, NamesTheSourceCheckoutInSourceMode) {
  TestOffice office;
  Printed printed;
  EXPECT_EQ(runCheck(office.values, printed.sink(), plainPath), 0) << printed.all();
  ASSERT_EQ(printed.lines.size(), 2u);
  EXPECT_EQ(printed.lines[1].find("ok: Merbit dev (dev), source mode from " + testing::sourceDir() +
                                  "/testing/office: setup mode, "),
            0u)
      << printed.lines[1];
}

}  // namespace
}  // namespace merbit
