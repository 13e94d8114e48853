// Runs the built program for the access modes and compares their lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/text.hpp"
#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::baseEnv;
using testing::builtProgram;
using testing::ProgramResult;
using testing::runProgram;
using testing::TempDir;

// Runs the built program with its home in a fresh temporary folder; gtest builds a new fixture for
// each test, so server.log starts absent and the exact log-line counts below hold.
class AccessModesTest : public ::testing::Test {
 protected:
  // Starts from baseEnv and points MERBIT_HOME and XDG_CONFIG_HOME into office_, so settings and
  // log writes land in this test's folder and never in the user's own.
  ProgramResult run(const std::vector<std::string>& args) {
    auto env = baseEnv();
    env["MERBIT_HOME"] = office_.path();
    env["XDG_CONFIG_HOME"] = office_.path() + "/config";
    return runProgram(builtProgram("MERBIT_BIN"), args, env);
  }
  // An absent log reads as empty text, so tests that count lines see zero instead of failing on a
  // missing file.
  std::string officeLog() const { return readFile(office_.path() + "/server.log").value_or(""); }

  TempDir office_;
};

// The --access-words mode prints a fixed battery, one case per line. ENOTDIR maps like ENOENT to
// "Not on this computer". EACCES and EIO map to "Could not check", not "Not allowed". Network and
// unknown volumes get no plug-in key. A mixed row reports "Not allowed" ahead of any other result.
TEST_F(AccessModesTest, AccessWordsBattery) {
  const auto result = run({"--access-words"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "errno 0: Allowed\n"
            "errno EPERM: Not allowed\n"
            "errno ENOENT: Not on this computer\n"
            "errno ENOTDIR: Not on this computer\n"
            "errno EACCES: Could not check\n"
            "errno EIO: Could not check\n"
            "volume usb-stick: both\n"
            "volume usb-ssd: ejectable\n"
            "volume removable-only: removable\n"
            "volume internal: no\n"
            "volume network: no\n"
            "volume unknown: no\n"
            "child ok: Allowed\n"
            "child refused: Not allowed\n"
            "child missing: Not on this computer\n"
            "child other: Could not check\n"
            "row mixed: Not allowed\n"
            "row late: Could not check\n"
            "row none: Not on this computer\n"
            "disk image: image\n"
            "disk image-model: image\n"
            "disk image-wire: image\n"
            "disk usb: no\n"
            "disk unknown: no\n");
}

// For allowed and not_allowed the child's word decides and the app is never asked. For the other
// two words the app's own read picks between path and none. Place lines match whole folder names:
// /h/DocumentsOld is other, not documents.
TEST_F(AccessModesTest, PickRulesBattery) {
  const auto result = run({"--pick-rules"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "pick allowed app reads: path (app not asked)\n"
            "pick allowed app refused: path (app not asked)\n"
            "pick not_allowed app reads: refused (app not asked)\n"
            "pick not_allowed app refused: refused (app not asked)\n"
            "pick not_on_this_mac app reads: path\n"
            "pick not_on_this_mac app refused: none\n"
            "pick could_not_check app reads: path\n"
            "pick could_not_check app refused: none\n"
            "place /h/Documents: documents\n"
            "place /h/Documents/x/y: documents\n"
            "place /h/Desktop/a: desktop\n"
            "place /h/Downloads/b: downloads\n"
            "place /h/DocumentsOld: other\n"
            "place /h/code: other\n"
            "kept never asked:  before  note no\n"
            "kept same build: desktop before  note no\n"
            "kept ad hoc update:  before desktop note due\n"
            "kept ad hoc update noted:  before desktop note no\n"
            "kept developer id update: desktop before  note no\n"
            "kept asked after update: documents before desktop note no\n"
            "kept all asked again: desktop,documents before  note no\n");
}

// Each malformed argument list must print its mode's usage line and exit with status 2. The cases
// are a missing value, a missing second value, a word where seconds belong ("soon", "x"), the hex
// text "0x10", and a trailing --home with no folder.
TEST_F(AccessModesTest, UsageLines) {
  const std::string child = "usage: Merbit --child-read <path> <folder|file>\n";
  const std::string stuck = "usage: Merbit --stuck-volume <seconds> --home <dir>\n";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--child-read"}, child},
      {{"--child-read", "/tmp"}, child},
      {{"--volume-busy", "soon"}, "usage: Merbit --volume-busy <seconds>\n"},
      {{"--volume-limit"}, "usage: Merbit --volume-limit <seconds>\n"},
      {{"--volume-limit", "0x10"}, "usage: Merbit --volume-limit <seconds>\n"},
      {{"--stuck-volume", "x", "--home", "/tmp"}, stuck},
      {{"--stuck-volume", "1"}, stuck},
      {{"--stuck-volume", "1", "--home"}, stuck},
  };
  // args[0] names the mode in a failure message, since several cases share one usage line.
  for (const auto& [args, line] : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.out, line) << args[0];
    EXPECT_EQ(result.status, 2) << args[0];
  }
}

TEST_F(AccessModesTest, ValueFlagAtTheEndIsNoMode) {
  // "--mac-access" comes first in the table but has no value, so "--disk-image" runs.
  TempDir dir;
  // The temporary folder is empty and mounted nowhere special, so --disk-image answers "no".
  const auto result = run({"--disk-image", dir.path(), "--mac-access"});
  EXPECT_EQ(result.out, "no\n");
  EXPECT_EQ(result.status, 0);
}

// A missing home gives not_on_this_mac, and once Desktop exists the row is allowed. The key
// "Desktop" in the wrong case is unknown and prints the JSON text null.
TEST_F(AccessModesTest, MacAccessRepliesForOneRowAndLogsIt) {
  TempDir home;
  auto result = run({"--mac-access", "desktop", "--home", home.path() + "/missing"});
  EXPECT_EQ(result.out, "{\"result\":\"not_on_this_mac\",\"row\":\"desktop\"}\n");
  EXPECT_EQ(result.status, 0);
  home.write("Desktop/x", "");
  result = run({"--mac-access", "desktop", "--home", home.path()});
  EXPECT_EQ(result.out, "{\"result\":\"allowed\",\"row\":\"desktop\"}\n");
  result = run({"--mac-access", "Desktop", "--home", home.path()});
  EXPECT_EQ(result.out, "null\n");
  const auto lines = split(officeLog(), '\n', true);
  // Exactly two log lines: the unknown key "Desktop" was answered with null and wrote nothing.
  ASSERT_EQ(lines.size(), 2u);
  // Only the end of each line is compared, because the text before " [merbit]" varies from run to
  // run.
  EXPECT_TRUE(lines[0].ends_with(" [merbit] mac access desktop: not_on_this_mac")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" [merbit] mac access desktop: allowed")) << lines[1];
}

// The rows come sorted, with the four home rows first. Volume rows depend on the machine, so only
// this prefix is compared. The key app_data is known to accessRowFromKey but must never be listed
// as a row.
TEST_F(AccessModesTest, MacAccessRowsIsSortedJson) {
  const auto result = run({"--mac-access-rows"});
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.out.starts_with(
      "{\"adHoc\":true,\"rows\":[\"desktop\",\"documents\",\"downloads\",\"music\""))
      << result.out;
  const auto parsed = parseJson(result.out);
  ASSERT_TRUE(parsed);
  for (const auto& row : parsed->at("rows")) EXPECT_NE(row, "app_data");
}

// --child-read prints one word and exits 0 whatever the word. Any kind other than "folder" reads
// as a file, and an argument after the kind is ignored.
TEST_F(AccessModesTest, ChildReadWords) {
  TempDir dir;
  const std::string file = dir.write("sub/file", "x");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--child-read", dir.path(), "folder"}, "Allowed\n"},
      {{"--child-read", file, "file"}, "Allowed\n"},
      {{"--child-read", file, "anything"}, "Allowed\n"},
      {{"--child-read", dir.path() + "/missing", "folder"}, "Not on this computer\n"},
      {{"--child-read", dir.path() + "/missing", "file"}, "Not on this computer\n"},
      // ls says "Not a directory", which is no "No such file".
      {{"--child-read", file + "/below", "folder", "extra"}, "Could not check\n"},
  };
  for (const auto& [args, out] : cases) {
    const auto result = run(args);
    EXPECT_EQ(result.out, out) << args[1] << " " << args[2];
    EXPECT_EQ(result.status, 0);
  }
}

TEST_F(AccessModesTest, ChildReadRefusedWithEpermIsNotAllowed) {
  // A seccomp filter refuses the listing open with EPERM, as a privacy refusal does.
  TempDir dir;
  dir.write("x", "");
  // The test builds its own env here because the seccomp wrapper must come before the program,
  // which run() cannot do.
  auto env = baseEnv();
  env["MERBIT_HOME"] = office_.path();
  const auto result = runProgram(
      SECCOMP_EPERM_PATH, {builtProgram("MERBIT_BIN"), "--child-read", dir.path(), "folder"}, env);
  // Status 125 from the wrapper means seccomp filters are unavailable, so the test skips instead
  // of failing.
  if (result.status == 125) GTEST_SKIP() << "seccomp filters are not available here";
  EXPECT_EQ(result.out, "Not allowed\n");
  EXPECT_EQ(result.status, 0);
}

// --volume-limit 2 prints "limit " followed by the seconds it waited for the stuck probe.
TEST_F(AccessModesTest, VolumeLimitEndsTheWaitAtTheLimit) {
  const auto result = run({"--volume-limit", "2"});
  EXPECT_EQ(result.status, 0);
  ASSERT_TRUE(result.out.starts_with("limit ")) << result.out;
  // substr(6) drops the six characters of "limit " before the number is parsed.
  const auto seconds = parseNumber(trimmed(result.out.substr(6)));
  ASSERT_TRUE(seconds) << result.out;
  // At the limit, not sooner; later only by how loaded the machine is, and
  // never near the hour the piece sleeps.
  EXPECT_GE(*seconds, 2.0);
  EXPECT_LT(*seconds, 120);
}

// The first probe sticks, so the later asks on the same disk reuse it and "probes started" stays
// at 1. A different disk starts a second probe and is answered allowed.
TEST_F(AccessModesTest, VolumeBusyBattery) {
  // Each probe that starts must start, and the quick one end, within the
  // limit: a thread start, far below it even beside other heavy tests.
  const auto result = run({"--volume-busy", "5"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "first: could_not_check, probes started 1\n"
            "again: could_not_check, probes started 1\n"
            "quick: could_not_check, probes started 1\n"
            "other disk: allowed, probes started 2\n");
}

// The home holds Desktop/x, so the desktop row is allowed. The removable row meets the stuck
// volume and gives could_not_check once the 5-second limit passes.
TEST_F(AccessModesTest, StuckVolumeDelaysAnswersOnlyUpToTheLimit) {
  TempDir home;
  home.write("Desktop/x", "");
  // The quick probes must end within the limit: a few thread starts, far
  // below it even beside other heavy tests.
  const auto result = run({"--stuck-volume", "5", "--home", home.path()});
  EXPECT_EQ(result.status, 0);
  // Each output line is the seconds waited, a space, then the JSON reply.
  const auto lines = split(result.out, '\n', true);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  // An unparsable time gives -1, which then fails every EXPECT_GE below.
  const auto at = [](const std::string& line) {
    return parseNumber(line.substr(0, line.find(' '))).value_or(-1);
  };
  // Both answers wait for the stuck one's limit and no longer: never near
  // the hour its reads sleep, however loaded the machine.
  EXPECT_GE(at(lines[0]), 5.0);
  EXPECT_LT(at(lines[0]), 120);
  // The desktop answer comes out behind the stuck one, so its time is never below the first
  // line's.
  EXPECT_GE(at(lines[1]), at(lines[0]));
  EXPECT_LT(at(lines[1]), 120);
  EXPECT_TRUE(lines[0].ends_with(" {\"result\":\"could_not_check\",\"row\":\"removable_volumes\"}"))
      << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" {\"result\":\"allowed\",\"row\":\"desktop\"}")) << lines[1];
  // Only the removable line carries a note in parentheses listing its per-volume keys and the
  // skipped image; the desktop line ends at its word.
  const auto log = split(officeLog(), '\n', true);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(
      log[0].ends_with(" [merbit] mac access removable_volumes: could_not_check "
                       "(keys limit,limit,ejectable,image skipped)"))
      << log[0];
  EXPECT_TRUE(log[1].ends_with(" [merbit] mac access desktop: allowed")) << log[1];
}

// A real ext2 image mounted through a loop device under /mnt.
class LoopImage {
 public:
  // Each failed step returns early and leaves mounted_ false, so the test skips. Setting point_
  // right after mkdtemp lets the destructor remove the folder even when mke2fs or mount then
  // fails.
  LoopImage() {
    const auto mkfs = tool("mke2fs");
    const auto mount = tool("mount");
    if (::geteuid() != 0 || !mkfs || !mount || !std::filesystem::exists("/dev/loop-control")) {
      return;
    }
    const std::string image = dir_.path() + "/disk.img";
    std::filesystem::create_directories("/mnt");
    // mkdtemp rewrites the six X characters in place, so the template must be a writable char
    // array and not a string literal.
    char point[] = "/mnt/merbit-test-XXXXXX";
    if (!::mkdtemp(point)) return;
    point_ = point;
    // -F makes mke2fs build the file system on a plain file without asking, -q silences it, and 1M
    // sets the image size.
    const auto made = runProgram(*mkfs, {"-q", "-F", "-t", "ext2", image, "1M"}, baseEnv());
    if (made.status != 0) return;
    // "-o loop" has mount attach the image file to a loop device; only a zero exit status counts
    // as mounted.
    mounted_ = runProgram(*mount, {"-o", "loop", image, point_}, baseEnv()).status == 0;
  }
  // The image is unmounted before rmdir, since a folder that is still a mount point cannot be
  // removed.
  ~LoopImage() {
    if (mounted_) runProgram(*tool("umount"), {point_}, baseEnv());
    if (!point_.empty()) ::rmdir(point_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& point() const { return point_; }

 private:
  // Tries the four system folders in order and returns the first executable match; PATH is not
  // consulted.
  static std::optional<std::string> tool(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
      if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
    }
    return std::nullopt;
  }
  TempDir dir_;
  std::string point_;
  bool mounted_ = false;
};

TEST_F(AccessModesTest, LoopMountedImageIsADiskImageAndSkipped) {
  // The rows are read before the image is mounted, so the later comparison shows the image added
  // no row.
  const auto rowsBefore = run({"--mac-access-rows"}).out;
  LoopImage image;
  if (!image.mounted()) {
    GTEST_SKIP() << "needs root, /dev/loop-control, mke2fs and mount to loop-mount an image";
  }
  // The mount point, with or without a trailing slash, is an image, but a folder inside it and /
  // are not.
  EXPECT_EQ(run({"--disk-image", image.point()}).out, "image\n");
  EXPECT_EQ(run({"--disk-image", image.point() + "/"}).out, "image\n");
  EXPECT_EQ(run({"--disk-image", image.point() + "/lost+found"}).out, "no\n");
  EXPECT_EQ(run({"--disk-image", "/"}).out, "no\n");

  // The image adds no removable row and is left out of the removable check.
  EXPECT_EQ(run({"--mac-access-rows"}).out, rowsBefore);
  // The word depends on the machine's other volumes, so only the row key and the "image skipped"
  // note are checked.
  const auto reply = run({"--mac-access", "removable_volumes"});
  EXPECT_TRUE(reply.out.ends_with("\"row\":\"removable_volumes\"}\n")) << reply.out;
  const auto log = officeLog();
  EXPECT_NE(log.find("[merbit] mac access removable_volumes: "), std::string::npos) << log;
  EXPECT_NE(log.find("image skipped"), std::string::npos) << log;
}

}  // namespace
}  // namespace merbit
