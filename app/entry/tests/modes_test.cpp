// Runs the built program for each mode and compares its exact lines and status.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::runProgram;
using testing::TempDir;

// One row of the table: the arguments given after the program path, the whole standard output
// expected, and the exit status.
struct ModeCase {
  std::vector<std::string> args;
  std::string out;
  int status;
};

// Lets gtest show a failing row as its command line, each argument followed by a space, instead of
// a byte dump of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

// The rows come from the Table instantiation below; each one is a separate run of the built
// program.
class ModesTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModesTest, PrintsExactLinesAndStatus) {
  // Each row gets a fresh temporary home, so no row reads a file that another row or an earlier
  // run left behind.
  TempDir home;
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  const auto& c = GetParam();
  // The output is compared as one string, so an extra, missing or reordered line, or a missing
  // final newline, fails the row.
  const auto result = runProgram(builtProgram("MERBIT_BIN"), c.args, env);
  EXPECT_EQ(result.out, c.out);
  EXPECT_EQ(result.status, c.status);
}

// Usage lines shared by the rows that give a mode too few, too many or unreadable arguments; each
// such row also expects status 2.
const std::string kReadyUsage =
    "usage: Merbit --ready-deadline <start> <timeout> [<upgrade line at>]\n";
const std::string kAfterUsage = "usage: Merbit --after-exit <code> <exit|signal> <live|setup>\n";
const std::string kRefusesUsage =
    "usage: Merbit --window-refuses <url> <main|frame> <link|download> <office|outside>\n";
const std::string kNoteUsage =
    "usage: Merbit --note-page "
    "starting|updating|stopped|noAnswer|notStarted|badPort|portTaken|updateFailed\n";

// The rows pin the parsing rules as well as the answers. --restart-rule prints one line per time
// given, and on a bad time it keeps the lines already printed before the usage line.
// --ready-deadline drops a fraction toward zero (100.9 gives 100, -100.9 gives -100) and rejects
// inf, nan and 1e300. --after-exit takes a leading plus but rejects 2147483648, one past the int
// range, a fraction and a differently cased kind. A URL that does not parse is a usage error. A
// string that is not valid UTF-8 reaches the script as an empty URL, with slashes and quotes
// escaped.
INSTANTIATE_TEST_SUITE_P(
    Table, ModesTest,
    ::testing::Values(
        ModeCase{{"--spike-menu"}, "none\n", 0},
        ModeCase{{"--restart-rule", "0", "1", "2", "3", "4"},
                 "restart 10\nrestart 10\nrestart 10\nrestart 10\nstop\n",
                 0},
        ModeCase{{"--restart-rule", "0", "700"}, "restart 10\nrestart 10\n", 0},
        ModeCase{{"--restart-rule", "0", "600"}, "restart 10\nrestart 10\n", 0},
        ModeCase{{"--restart-rule", "0", "100", "200", "300", "601"},
                 "restart 10\nrestart 10\nrestart 10\nrestart 10\nrestart 10\n",
                 0},
        ModeCase{{"--restart-rule", "1", "x"},
                 "restart 10\nusage: Merbit --restart-rule <seconds> ...\n",
                 2},
        ModeCase{{"--restart-rule"}, "", 0},
        ModeCase{{"--ready-deadline", "100", "30"}, "130\n", 0},
        ModeCase{{"--ready-deadline", "100", "30", "50"}, "1850\n", 0},
        ModeCase{{"--ready-deadline", "100", "3000", "0"}, "3100\n", 0},
        ModeCase{{"--ready-deadline", "100", "x", "30"}, "130\n", 0},
        ModeCase{{"--ready-deadline", "100.9", "0"}, "100\n", 0},
        ModeCase{{"--ready-deadline", "-100.9", "0"}, "-100\n", 0},
        ModeCase{{"--ready-deadline", "100"}, kReadyUsage, 2},
        ModeCase{{"--ready-deadline", "1", "2", "3", "4"}, kReadyUsage, 2},
        ModeCase{{"--ready-deadline", "100", "inf"}, kReadyUsage, 2},
        ModeCase{{"--ready-deadline", "1e300", "1"}, kReadyUsage, 2},
        ModeCase{{"--ready-deadline", "nan", "1"}, kReadyUsage, 2},
        ModeCase{{"--after-exit", "75", "exit", "live"}, "handOver\n", 0},
        ModeCase{{"--after-exit", "75", "exit", "setup"}, "handOver\n", 0},
        ModeCase{{"--after-exit", "75", "signal", "live"}, "restart\n", 0},
        ModeCase{{"--after-exit", "1", "exit", "setup"}, "stopped\n", 0},
        ModeCase{{"--after-exit", "1", "exit", "live"}, "restart\n", 0},
        ModeCase{{"--after-exit", "76", "exit", "setup"}, "updateFailed\n", 0},
        ModeCase{{"--after-exit", "+76", "exit", "live"}, "updateFailed\n", 0},
        ModeCase{{"--after-exit", "76", "signal", "setup"}, "stopped\n", 0},
        ModeCase{{"--after-exit", "75", "exit"}, kAfterUsage, 2},
        ModeCase{{"--after-exit", "2147483648", "exit", "live"}, kAfterUsage, 2},
        ModeCase{{"--after-exit", "7.5", "exit", "live"}, kAfterUsage, 2},
        ModeCase{{"--after-exit", "75", "Exit", "live"}, kAfterUsage, 2},
        ModeCase{{"--window-refuses", "http://127.0.0.1:4190/api/file", "main", "link", "office"},
                 "refuse\n",
                 0},
        ModeCase{{"--window-refuses", "http://127.0.0.1:4190/api/file", "frame", "link", "office"},
                 "allow\n",
                 0},
        ModeCase{{"--window-refuses", "https://example.com/", "frame", "download", "office"},
                 "refuse\n",
                 0},
        ModeCase{
            {"--window-refuses", "data:text/plain,hi", "main", "link", "outside"}, "refuse\n", 0},
        ModeCase{
            {"--window-refuses", "blob:http://127.0.0.1:4190/x", "frame", "download", "outside"},
            "refuse\n",
            0},
        ModeCase{
            {"--window-refuses", "https://example.com/a", "main", "link", "outside"}, "allow\n", 0},
        ModeCase{{"--window-refuses", "https://example.com/a", "main", "download", "outside"},
                 "allow\n",
                 0},
        ModeCase{
            {"--window-refuses", "http://127.0.0.1:4190/", "main", "link", "office"}, "allow\n", 0},
        ModeCase{{"--window-refuses", "http://127.0.0.1:4190/api/x", "main", "link", "outside"},
                 "allow\n",
                 0},
        ModeCase{{"--window-refuses", "https://x y", "main", "link", "office"}, kRefusesUsage, 2},
        ModeCase{{"--window-refuses", "https://example.com", "main", "link"}, kRefusesUsage, 2},
        ModeCase{{"--file-click-script", "http://127.0.0.1:4190/api/files/a b.pdf", "download"},
                 "window.dispatchEvent(new CustomEvent('merbit-file-click', { detail: { url: "
                 "[\"http:\\/\\/127.0.0.1:4190\\/api\\/files\\/a b.pdf\"][0], download: true } "
                 "}))\n",
                 0},
        ModeCase{{"--file-click-script", "data:text/plain,\"q\"", "link"},
                 "window.dispatchEvent(new CustomEvent('merbit-file-click', { detail: { url: "
                 "[\"data:text\\/plain,\\\"q\\\"\"][0], download: false } }))\n",
                 0},
        ModeCase{{"--file-click-script", "\xff", "link"},
                 "window.dispatchEvent(new CustomEvent('merbit-file-click', { detail: { url: "
                 "[\"\"][0], download: false } }))\n",
                 0},
        ModeCase{{"--file-click-script", "x"},
                 "usage: Merbit --file-click-script <url> <link|download>\n",
                 2},
        ModeCase{{"--note-page"}, kNoteUsage, 2},
        ModeCase{{"--note-page", "Starting"}, kNoteUsage, 2},
        ModeCase{{"--previous-app", "/Applications/Merbit.app"},
                 "/Applications/Merbit (previous).app\n",
                 0},
        ModeCase{{"--previous-app", "/Applications/Merbit"}, "none\n", 0},
        ModeCase{{"--previous-app", "/Applications/Merbit (previous).app"}, "none\n", 0},
        ModeCase{{"--previous-app", "/Applications/.app"}, "none\n", 0},
        ModeCase{{"--previous-app", "/Applications/Merbit.App"}, "none\n", 0},
        ModeCase{{"--previous-app"}, "usage: Merbit --previous-app <app path>\n", 2},
        ModeCase{{"--swap-busy"}, "usage: Merbit --swap-busy <records>\n", 2},
        ModeCase{{"--swap-busy", "/nonexistent"}, "free\n", 0},
        ModeCase{{"--where", "/Applications/Merbit.app"}, "ok\n", 0},
        ModeCase{{"--where", "/Volumes/Merbit/Merbit.app"}, "move\n", 0},
        ModeCase{{"--where", "/VOLUMES/x/Merbit.app"}, "move\n", 0},
        ModeCase{{"--where", "/private/var/folders/AppTranslocation/X/d/Merbit.app"}, "move\n", 0},
        ModeCase{{"--where", "/Applications/../Volumes/M/Merbit.app"}, "move\n", 0},
        ModeCase{{"--where", "/media/usb/Merbit.app"}, "move\n", 0},
        ModeCase{{"--where"}, "usage: Merbit --where <app path>\n", 2},
        // Only the earlier mode of the table runs.
        ModeCase{{"--restart-rule", "5", "--spike-menu"}, "none\n", 0},
        ModeCase{{"--after-exit", "1", "exit", "live", "--restart-rule"}, "", 0}));

TEST(ModesTest, WhereJudgesTheUsersDownloadsFolder) {
  TempDir home;
  auto env = baseEnv();
  // The Downloads folder under test sits in this temporary HOME, so the judgement depends only on
  // paths the test made.
  env["HOME"] = home.path();
  const auto bin = builtProgram("MERBIT_BIN");
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/Downloads/Merbit.app"}, env).out, "move\n");
  // The lowercase spelling is judged the same as Downloads.
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/downloads/Merbit.app"}, env).out, "move\n");
  // A sibling whose name only begins with Downloads is another folder, so a match must end at a
  // path separator.
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/Downloads2/Merbit.app"}, env).out, "ok\n");
  // Downloads/../x names HOME/x, so the path is resolved lexically before it is compared, and this
  // one is ok.
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/Downloads/../x/Merbit.app"}, env).out,
            "ok\n");
}

// A Turkish desktop downloads into ~/İndirilenler (user-dirs.dirs under
// XDG_CONFIG_HOME); that is the folder the app must not run from.
TEST(ModesTest, WhereJudgesTheDesktopsOwnDownloadsFolder) {
  TempDir home;
  // The line uses $HOME, so the program must expand it from the HOME set below to find the folder.
  home.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/İndirilenler\"\n");
  auto env = baseEnv();
  env["HOME"] = home.path();
  // Points at the config folder written above, where the program reads user-dirs.dirs.
  env["XDG_CONFIG_HOME"] = home.path() + "/config";
  const auto bin = builtProgram("MERBIT_BIN");
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/İndirilenler/Merbit.app"}, env).out,
            "move\n");
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/İndirilenler2/Merbit.app"}, env).out,
            "ok\n");
  // Once the desktop names its own folder, a plain Downloads folder is no longer judged to be the
  // downloads folder.
  EXPECT_EQ(runProgram(bin, {"--where", home.path() + "/Downloads/Merbit.app"}, env).out, "ok\n");
}

// Without a mode the application starts: here, with no display, the desktop
// cannot open its window and the run ends with status 1 and no mode output.
TEST(ModesTest, NoModeStartsTheApplication) {
  // An empty argument list, an unknown flag and --volume-busy all behave alike, so none of them is
  // taken as a mode.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--volume-busy"}, {"--unknown"}}) {
    // Only baseEnv is passed, so these runs set no MERBIT_HOME.
    const auto result = runProgram(builtProgram("MERBIT_BIN"), args, baseEnv());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
  }
}

// One company.json text and the line --server-port must print for it.
struct PortCase {
  std::string company;  // empty: no file
  std::string out;
  int status;
};

// Prints the company text, so a failing row names the file content that caused it.
void PrintTo(const PortCase& c, std::ostream* os) {
  *os << c.company;
}

class ServerPortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ServerPortTest, ReadsTheCompanyFile) {
  TempDir home;
  const auto& c = GetParam();
  // Only a non-empty text is written; with an empty one the home holds no company.json.
  if (!c.company.empty()) home.write("company.json", c.company);
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  auto expected = c.out;
  // Only the first HOME is replaced, with the temporary home's path. For example, "fail:
  // HOME/company.json names port 80…" becomes that line with the real path in front of
  // /company.json.
  const auto at = expected.find("HOME");
  if (at != std::string::npos) expected.replace(at, 4, home.path());
  const auto result = runProgram(builtProgram("MERBIT_BIN"), {"--server-port"}, env);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, c.status);
}

// Every rejected port ends with this rule. The rows show that 1024 and 65535 are accepted, 1023
// and 65536 rejected, and 4190.0 taken as 4190. Strings, booleans, null, fractions and arrays are
// rejected, with the value echoed back as JSON (a/b comes back with its slash escaped).
const std::string kBadTail = ". A port is a whole number from 1024 to 65535.\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ServerPortTest,
    ::testing::Values(
        PortCase{"{\"port\": 65535}", "fixed 65535\n", 0},
        PortCase{"{\"port\": 1024}", "fixed 1024\n", 0},
        PortCase{"{\"port\": 4190.0}", "fixed 4190\n", 0},
        PortCase{"{\"port\": \"4190\"}", "fail: HOME/company.json names port \"4190\"" + kBadTail,
                 1},
        PortCase{"{\"port\": true}", "fail: HOME/company.json names port true" + kBadTail, 1},
        PortCase{"{\"port\": null}", "fail: HOME/company.json names port null" + kBadTail, 1},
        PortCase{"{\"port\": 80}", "fail: HOME/company.json names port 80" + kBadTail, 1},
        PortCase{"{\"port\": 1023}", "fail: HOME/company.json names port 1023" + kBadTail, 1},
        PortCase{"{\"port\": 65536}", "fail: HOME/company.json names port 65536" + kBadTail, 1},
        PortCase{"{\"port\": 4190.5}", "fail: HOME/company.json names port 4190.5" + kBadTail, 1},
        PortCase{"{\"port\": \"a/b\"}", "fail: HOME/company.json names port \"a\\/b\"" + kBadTail,
                 1},
        PortCase{"{\"port\": [1]}", "fail: HOME/company.json names port [1]" + kBadTail, 1}));

TEST(ServerPortTest, FreeWithoutAPortAndTakenWhenHeld) {
  TempDir home;
  auto env = baseEnv();
  env["MERBIT_HOME"] = home.path();
  const auto bin = builtProgram("MERBIT_BIN");
  // Files that name no port without being rejected: no file, an object without port, text that is
  // not JSON, and a top-level array. Each yields a free port and status 0.
  for (const char* company : {"", "{\"records\": \"/x\"}", "not json", "[4190]"}) {
    // The first pass runs with no file; each later pass overwrites the one before.
    if (*company) home.write("company.json", company);
    const auto result = runProgram(bin, {"--server-port"}, env);
    EXPECT_TRUE(result.out.starts_with("free ")) << company << ": " << result.out;
    EXPECT_EQ(result.status, 0);
  }
  // A port some program listens on is taken.
  const auto listening = runProgram(bin, {"--server-port"}, env).out;
  // The reply is "free <n>\n", so skipping five characters leaves the number; "free 41234\n" gives
  // 41234, and stoi stops at the newline.
  const int port = std::stoi(listening.substr(5));
  // A loopback listener held by this test makes that port taken for the next run.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding fails if another program took the port since the probe; the ASSERT then ends the test
  // before the port is named.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  // The file now names the held port as a fixed one.
  home.write("company.json", "{\"port\": " + std::to_string(port) + "}");
  const auto taken = runProgram(bin, {"--server-port"}, env);
  EXPECT_EQ(taken.out, "fail: Port " + std::to_string(port) +
                           " is held by another program, so the office did not start there.\n");
  EXPECT_EQ(taken.status, 1);
  ::close(fd);
  // With the listener closed, the same named port is free again, so the check looks at the port on
  // each run rather than keeping an earlier answer.
  EXPECT_EQ(runProgram(bin, {"--server-port"}, env).out, "fixed " + std::to_string(port) + "\n");
}

}  // namespace
}  // namespace merbit
