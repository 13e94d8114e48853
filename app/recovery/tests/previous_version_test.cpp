#include "app/recovery/previous_version.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

TEST(SwapBusyTest, BusyOnlyForASwappingPhaseAndALiveHelper) {
  testing::TempDir records;
  const std::string live = std::to_string(::getpid());
  EXPECT_FALSE(swapBusy(records.path()));
  const std::pair<std::string, bool> cases[] = {
      {R"({"phase": "opening", "helperPid": )" + live + "}", true},
      {R"({"phase": "swapping", "helperPid": )" + live + ".9}", true},
      {R"({"phase": "done", "helperPid": )" + live + "}", false},
      {R"({"phase": "opening", "helperPid": 1})", false},
      {R"({"phase": "opening", "helperPid": 0})", false},
      {R"({"phase": "opening", "helperPid": ")" + live + "\"}", false},
      {R"({"phase": "opening", "helperPid": 2147483646})", false},
      {R"({"phase": "opening"})", false},
      {"not json", false},
  };
  for (const auto& [content, busy] : cases) {
    records.write("go-live/swap.json", content);
    EXPECT_EQ(swapBusy(records.path()), busy) << content;
  }
}

TEST(PreviousAppTest, SiblingWithThePreviousName) {
  EXPECT_EQ(previousApp("/Applications/Merbit.app"), "/Applications/Merbit (previous).app");
  EXPECT_EQ(previousApp("/Applications/Merbit.app/"), "/Applications/Merbit (previous).app");
  EXPECT_EQ(previousApp("/Merbit.app"), "/Merbit (previous).app");
  EXPECT_EQ(previousApp("My Office.app"), "./My Office (previous).app");
}

}  // namespace
}  // namespace merbit
