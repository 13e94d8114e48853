/*
 * Checks reading the GNU build-id note. The running test binary's id is 40 lowercase hex
 * characters and equals the id read through /proc/self/exe. The built program's id differs and
 * matches what readelf prints. Plain text, a truncated ELF header, a missing path and a folder
 * each give empty text.
 */
#include "app/util/build_id.hpp"

#include <gtest/gtest.h>

#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

TEST(BuildIdTest, RunningExecutableHasAGnuBuildId) {
  const std::string id = appBuildId();
  ASSERT_EQ(id.size(), 40u);  // the build links with --build-id=sha1
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(buildIdOfFile("/proc/self/exe"), id);
  EXPECT_TRUE(appIsAdHoc());
}

TEST(BuildIdTest, MatchesWhatReadelfReports) {
  const std::string program = testing::builtProgram("MERBIT_BIN");
  const std::string id = buildIdOfFile(program);
  ASSERT_FALSE(id.empty());
  EXPECT_NE(id, appBuildId());  // another program, another build-id
  // sed prints only the text after "Build ID: "; $0 holds the program path given after the script.
  const auto readelf = testing::runProgram(
      "/bin/sh", {"-c", "readelf -n \"$0\" | sed -n 's/.*Build ID: //p'", program},
      testing::baseEnv());
  if (readelf.out.empty()) GTEST_SKIP() << "readelf is not installed";
  EXPECT_EQ(readelf.out, id + "\n");
}

TEST(BuildIdTest, FilesWithoutABuildIdGiveEmptyText) {
  testing::TempDir dir;
  EXPECT_EQ(buildIdOfFile(dir.write("text", "hello")), "");
  // A file holding just the four ELF magic bytes is too short to hold a note, so it gives empty
  // text.
  EXPECT_EQ(buildIdOfFile(dir.write("short",
                                    "\x7f"
                                    "ELF")),
            "");
  EXPECT_EQ(buildIdOfFile(dir.path() + "/missing"), "");
  EXPECT_EQ(buildIdOfFile(dir.path()), "");
}

}  // namespace
}  // namespace merbit
