// Picks of places the system refuses (EPERM): only the place reaches the page.
// The refusal comes from a seccomp filter on this whole test process, so this
// test lives in a program of its own.
#include "app/server/office_server.hpp"
#include "app/shell/tests/app_scenario.hpp"
#include "testing/cpp/folder_listing_filter.hpp"

namespace merbit::testing {
namespace {

using RefusedPickTest = AppScenario;

TEST_F(RefusedPickTest, RefusedFoldersAreReportedByPlaceOnce) {
  dir.write("Desktop/a/x.txt", "x");
  dir.write("Desktop/b/y.txt", "y");
  const std::string file = dir.write("Documents/c.txt", "c");
  launch();
  ASSERT_TRUE(waitFor([&] { return showsOfficePage(); }));
  if (!refuseFolderListing()) GTEST_SKIP() << "seccomp filters cannot be installed here";

  desktop->panels.openAnswers.push_back(
      std::vector<std::string>{dir.path() + "/Desktop/a", dir.path() + "/Desktop/b", file});
  const auto reply = bridge({{"type", "pickPaths"}});
  EXPECT_EQ(reply["picks"], (nlohmann::json::array({{{"path", file}, {"folder", false}}})));
  EXPECT_EQ(reply["refused"], (nlohmann::json::array({"desktop"})));
  EXPECT_TRUE(logHas("[merbit] folder picks refused: desktop"));

  desktop->panels.openAnswers.push_back(std::vector<std::string>{dir.path() + "/Desktop/a"});
  EXPECT_EQ(bridge({{"type", "pickFolder"}}),
            (nlohmann::json{{"path", nullptr}, {"refused", "desktop"}}));
  EXPECT_TRUE(logHas("[merbit] folder pick refused: desktop"));
}

}  // namespace
}  // namespace merbit::testing
