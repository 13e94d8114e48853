/*
 * Checks computeValues, which turns an environment map, an executable path, a home folder and an
 * information-list text into the process's derived paths and keys. It also checks recordsDir,
 * which reads a records folder from company.json. Each case builds its ValuesInput through
 * input(), so only the environment and the information text change between cases.
 */
#include "app/util/process_values.hpp"

#include <gtest/gtest.h>

#include "app/util/records_dir.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

// Fixes the executable inside /opt/Merbit.app/Contents/MacOS and the home at /home/u. Every
// expected bundle path below therefore starts from /opt/Merbit.app/Contents, and every default
// folder starts from /home/u.
ValuesInput input(Environment env, std::string info = "") {
  return ValuesInput{std::move(env), "/opt/Merbit.app/Contents/MacOS/Merbit", "/home/u",
                     std::move(info)};
}

TEST(ProcessValuesTest, OfficeHomeFromTheVariable) {
  const auto v = computeValues(input({{"MERBIT_HOME", "/tmp/x"}}));
  EXPECT_EQ(v.homeDir, "/tmp/x");
  EXPECT_EQ(v.logPath, "/tmp/x/server.log");
  EXPECT_EQ(v.prevLogPath, "/tmp/x/server.prev.log");
  EXPECT_EQ(v.newRecordsDir, "/tmp/x/records");
  EXPECT_EQ(v.notifySwitchKey, "MerbitNotify /tmp/x");
}

TEST(ProcessValuesTest, EmptyVariableCountsAsUnset) {
  const auto v = computeValues(input({{"MERBIT_HOME", ""}}));
  // An empty MERBIT_HOME falls back to the XDG data default under /home/u. In that case the
  // records folder is /home/u/.merbit instead of a folder under the home folder.
  EXPECT_EQ(v.homeDir, "/home/u/.local/share/Merbit");
  EXPECT_EQ(v.newRecordsDir, "/home/u/.merbit");
  EXPECT_EQ(v.notifySwitchKey, "MerbitNotify");
  EXPECT_EQ(computeValues(input({{"XDG_DATA_HOME", "/data"}})).homeDir, "/data/Merbit");
  // A relative XDG_DATA_HOME is ignored just like an unset one, so the default under
  // /home/u/.local/share is used.
  EXPECT_EQ(computeValues(input({{"XDG_DATA_HOME", "rel"}})).homeDir,
            "/home/u/.local/share/Merbit");
}

TEST(ProcessValuesTest, StandInBuildAndInformationKeys) {
  const auto v = computeValues(
      input({}, R"({"MerbitStandIn": "yes", "CFBundleShortVersionString": "1.2", "MerbitCommit": 7,
           "MerbitCountsKey": "k", "MerbitBatch": "b"})"));
  EXPECT_EQ(v.homeDir, "/home/u/.local/share/Merbit Stand-in");
  EXPECT_EQ(v.newRecordsDir, "/home/u/.local/share/Merbit Stand-in/records");
  EXPECT_EQ(v.notifySwitchKey, "MerbitNotify Stand-in");
  EXPECT_EQ(v.appVersion, "1.2");
  EXPECT_EQ(v.buildCommit, "dev");  // not a text
  EXPECT_EQ(v.countsKey, "k");
  EXPECT_EQ(v.countsBatch, "b");
  // The flag value is compared exactly, so a differently cased value leaves standInBuild off.
  EXPECT_FALSE(computeValues(input({}, R"({"MerbitStandIn": "YES"})")).standInBuild);
  // Information text that is not JSON still gives values, with the version falling back to dev.
  EXPECT_EQ(computeValues(input({}, "not json")).appVersion, "dev");
}

TEST(ProcessValuesTest, BundlePathsAndSourceMode) {
  auto v = computeValues(input({{"MERBIT_NODE", "/n"}, {"MERBIT_PAGE_URL", "http://x"}}));
  EXPECT_EQ(v.contents, "/opt/Merbit.app/Contents");
  EXPECT_EQ(v.nodePath, "/opt/Merbit.app/Contents/MacOS/node");  // only in source mode
  EXPECT_EQ(v.serverDir, "/opt/Merbit.app/Contents/Resources/app/apps/server");
  EXPECT_EQ(v.uiDir, "/opt/Merbit.app/Contents/Resources/app/apps/office/dist");
  EXPECT_EQ(v.gitBinDir, "/opt/Merbit.app/Contents/Resources/git/bin");
  EXPECT_EQ(v.tsxLoader,
            "file:///opt/Merbit.app/Contents/Resources/app/apps/server/node_modules/tsx/dist/"
            "loader.mjs");
  // MERBIT_PAGE_URL alone does not turn testPageValue on here, and without MERBIT_SOURCE there is
  // no source line.
  EXPECT_FALSE(v.testPageValue);
  EXPECT_FALSE(v.sourceLine);

  v = computeValues(input({{"MERBIT_SOURCE", "/src/"}, {"MERBIT_NODE", "/n"}}));
  EXPECT_EQ(v.nodePath, "/n");
  // The trailing slash of /src/ is not doubled when apps/server is appended.
  EXPECT_EQ(v.serverDir, "/src/apps/server");
  EXPECT_EQ(v.uiDir, "/src/apps/office/dist");
  EXPECT_EQ(v.sourceLine,
            "Merbit source mode: server /src/apps/server, page /src/apps/office/dist, node /n\n");
}

// A missing company.json, a relative records path and a document that is not an object all give
// office-home inside the home folder; only the absolute text is taken as given.
TEST(RecordsDirTest, AbsoluteRecordsOnly) {
  testing::TempDir home;
  EXPECT_EQ(recordsDir(home.path()), home.path() + "/office-home");
  home.write("company.json", R"({"records": "relative/path"})");
  EXPECT_EQ(recordsDir(home.path()), home.path() + "/office-home");
  home.write("company.json", R"({"records": "/Volumes/Data/office"})");
  EXPECT_EQ(recordsDir(home.path()), "/Volumes/Data/office");
  home.write("company.json", R"(["/x"])");
  EXPECT_EQ(recordsDir(home.path()), home.path() + "/office-home");
}

}  // namespace
}  // namespace merbit
