/*
 * Tests the pieces that build the office server's PATH and the program runner that reads its
 * output. The pure helpers get fixed strings. They join PATH lists, pull a PATH from marked
 * login-shell output or from quoted PATH output, and order the app's git folder against the
 * user's. The other cases run real programs from a scratch folder: a fake login shell, git files
 * with and without the executable bit, and shells under a time limit. `script()` writes each of
 * these fake programs.
 */
#include "app/server/server_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "app/server/program_output.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using testing::TempDir;

// Puts a shebang line before the body, writes it under the temp dir and sets mode 0755 so it can
// be run, then returns the written path.
std::string script(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir.write(name, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(JoinPathTest, KeepsTheFirstOccurrenceOfEachPiece) {
  // Trace: the pieces are /a, /b, /b, /c and one empty piece. The second /b and the empty piece
  // drop out, giving "/a:/b:/c".
  EXPECT_EQ(joinPath({"/a:/b", "/b:/c:"}), "/a:/b:/c");
  // Empty pieces from "::" never count, and /a is kept once however often it repeats.
  EXPECT_EQ(joinPath({"::/a", "/a::/a"}), "/a");
  EXPECT_EQ(joinPath({}), "");
  EXPECT_EQ(joinPath({"/x/bin:/usr/bin", "/usr/bin:/x/bin:/git"}), "/x/bin:/usr/bin:/git");
}

TEST(LoginPathTest, OnlyTheLastMarkerLineCounts) {
  // The later marker wins over "/old", and spaces or tabs around the value are trimmed.
  EXPECT_EQ(markedPath("hello from .profile\n__MERBIT_PATH__/old\n\n__MERBIT_PATH__ \t/a:/b \n"),
            "/a:/b");
  // A marker that is not at the start of its line is no marker, so /a stays the last one.
  EXPECT_EQ(markedPath("__MERBIT_PATH__/a\nnoise __MERBIT_PATH__/b\n"), "/a");
  // A value must be an absolute path; a relative first piece rejects the whole line.
  EXPECT_EQ(markedPath("__MERBIT_PATH__relative:/b\n"), std::nullopt);
  // An empty last marker gives no value; it does not fall back to the earlier /a.
  EXPECT_EQ(markedPath("__MERBIT_PATH__/a\n__MERBIT_PATH__\n"), std::nullopt);
  EXPECT_EQ(markedPath("no marker\n"), std::nullopt);
}

TEST(LoginPathTest, PathHelperOutputNeedsBothQuotes) {
  EXPECT_EQ(pathHelperPath("PATH=\"/usr/bin:/bin\"; export PATH;\n"), "/usr/bin:/bin");
  // The first occurrence counts, even inside another name.
  EXPECT_EQ(pathHelperPath("MANPATH=\"/x\"; PATH=\"/y\";"), "/x");
  // Without the closing quote there is no value.
  EXPECT_EQ(pathHelperPath("PATH=\"/usr/bin"), std::nullopt);
  EXPECT_EQ(pathHelperPath("PATH=\"usr/bin\""), std::nullopt);
  EXPECT_EQ(pathHelperPath(""), std::nullopt);
}

// The fake shell prints a marker that does not count and an early marker. Only when called as `-i
// -l -c` does it set PATH and evaluate the fourth argument, the command loginPath passes. That
// command's later marker then wins over /first.
TEST(LoginPathTest, RunsTheLoginShellAndSurvivesItsNoise) {
  TempDir dir;
  const auto shell = script(dir, "shell",
                            "echo 'welcome __MERBIT_PATH__/nope'\n"
                            "echo '__MERBIT_PATH__/first'\n"
                            "PATH=/login/bin:/usr/bin; export PATH\n"
                            "[ \"$1 $2 $3\" = '-i -l -c' ] && eval \"$4\"\n");
  ProcessValues v;
  v.userHome = dir.path();
  v.processEnv = {{"SHELL", shell}};
  EXPECT_EQ(loginPath(v), "/login/bin:/usr/bin");

  v.processEnv = {{"SHELL", script(dir, "broken", "exit 1\n")}};
  // A shell that fails gives the fixed fallback PATH.
  EXPECT_EQ(loginPath(v), "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(PathHasGitTest, TheFirstGitDecides) {
  TempDir dir;
  script(dir, "mine/git", "exit 0\n");
  dir.write("plain/git", "not executable");
  const auto mine = dir.path() + "/mine";
  const auto plain = dir.path() + "/plain";
  // Counts how often the developer-tools check is asked; each call to tools() makes a fresh check
  // that gives a fixed answer.
  int asked = 0;
  const auto tools = [&](bool answer) {
    return [&asked, answer] {
      ++asked;
      return answer;
    };
  };
  // plain's git is not executable and the empty piece is skipped, so mine's git decides at once
  // without asking the tools.
  EXPECT_TRUE(pathHasGit(plain + "::" + mine + ":/usr/bin", tools(false)));
  EXPECT_EQ(asked, 0);
  // No executable git along this PATH gives false, and the tools are not asked.
  EXPECT_FALSE(pathHasGit(plain + ":/nowhere", tools(true)));
  // The system's git counts only when the developer tools answer.
  EXPECT_FALSE(pathHasGit("/usr/bin:" + mine, tools(false)));
  EXPECT_TRUE(pathHasGit("/usr/bin:" + mine, tools(true)));
  // Two asks come from the two /usr/bin calls. A false answer ends the search there, so mine's git
  // after it never counts.
  EXPECT_EQ(asked, 2);
}

TEST(ServerPathTest, TheUsersGitWinsElseTheAppsComesFirst) {
  // When the user's PATH has git, the app's git folder goes last and the flag is false. Otherwise
  // the folder goes first and the flag is true.
  EXPECT_EQ(serverPathFor("/usr/bin:/bin", true, "/app/git/bin"),
            (ServerPath{"/usr/bin:/bin:/app/git/bin", false}));
  EXPECT_EQ(serverPathFor("/usr/bin:/bin", false, "/app/git/bin"),
            (ServerPath{"/app/git/bin:/usr/bin:/bin", true}));
}

TEST(ProgramOutputTest, GivesOutputOnlyForASuccessWithinTheLimit) {
  TempDir dir;
  // Exactly HOME, USER and LANG; invalid bytes replaced.
  // A limit these programs meet however loaded the machine; the last one
  // never ends and runs into its short one.
  constexpr double kEnds = 120;
  // The fourth argument becomes HOME in the child's environment.
  EXPECT_EQ(output("/usr/bin/env", {}, kEnds, "/home/x"),
            "HOME=/home/x\nLANG=en_US.UTF-8\nUSER=" + loginName() + "\n");
  EXPECT_EQ(output("/bin/sh", {"-c", "printf 'a\\377b'"}, kEnds, "/"),
            "a\xEF\xBF\xBD"
            "b");
  // A successful run that prints nothing gives an empty string, not nullopt.
  EXPECT_EQ(output("/bin/sh", {"-c", "printf ''"}, kEnds, "/"), "");
  // A nonzero exit discards what was printed.
  EXPECT_EQ(output("/bin/sh", {"-c", "echo out; exit 3"}, kEnds, "/"), std::nullopt);
  EXPECT_EQ(output(dir.path() + "/missing", {}, kEnds, "/"), std::nullopt);

  const auto start = std::chrono::steady_clock::now();
  // The script prints at once, then replaces itself with a long sleep, so it can only end at the
  // 0.3-second limit. Its early output is not given back.
  EXPECT_EQ(output("/bin/sh", {"-c", "echo early; exec sleep 300"}, 0.3, "/"), std::nullopt);
  // Ended at its limit, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
}  // namespace merbit
