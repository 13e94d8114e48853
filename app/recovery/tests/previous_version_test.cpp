/*
 * Tests three helpers of the previous-version action: swapBusy reads the swap record under the
 * records folder, previousApp names the sibling app folder, and swapRequest builds the JSON text
 * handed to the helper. Each test works on plain values or files in a temporary folder.
 */
#include "app/recovery/previous_version.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/recovery/swap_helper.hpp"

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

TEST(SwapBusyTest, BusyOnlyForASwappingPhaseAndALiveHelper) {
  testing::TempDir records;
  const std::string live = std::to_string(::getpid());
  // With no swap record at all, no swap is busy.
  EXPECT_FALSE(swapBusy(records.path()));
  // Busy needs both a phase of opening or swapping and a numeric helperPid naming a live process;
  // the test's own pid serves as the live one. A fractional pid built from it still counts as
  // busy, while pid 1, pid 0, the pid as a string, a pid too high to be live, a missing pid and
  // text that is not JSON all count as idle.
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
    // Every case rewrites the same swap.json, so each call reads only that case's text.
    records.write("go-live/swap.json", content);
    EXPECT_EQ(swapBusy(records.path()), busy) << content;
  }
}

TEST(PreviousAppTest, SiblingWithThePreviousName) {
  // The name gains " (previous)" before ".app", a trailing slash is dropped, and a bare name gets
  // "./" as its folder.
  EXPECT_EQ(previousApp("/Applications/Merbit.app"), "/Applications/Merbit (previous).app");
  EXPECT_EQ(previousApp("/Applications/Merbit.app/"), "/Applications/Merbit (previous).app");
  EXPECT_EQ(previousApp("/Merbit.app"), "/Merbit (previous).app");
  EXPECT_EQ(previousApp("My Office.app"), "./My Office (previous).app");
}

// The request is JSON text: an app folder or office home whose path is not
// UTF-8 gives no request (the menu action then ends without a helper).
TEST(SwapRequestTest, NoRequestForPathsThatAreNotUtf8) {
  ProcessValues values;
  values.bundle = "/Applications/Merbit.app";
  values.homeDir = "/home/a/Merbit";
  const auto request = swapRequest(values, "/home/a/Merbit/records", 42);
  ASSERT_TRUE(request);
  // The request is parsed back so the test checks fields rather than exact text.
  const auto parsed = nlohmann::json::parse(*request);
  EXPECT_EQ(parsed["install"], "/Applications/Merbit.app");
  EXPECT_EQ(parsed["env"]["MERBIT_HOME"], "/home/a/Merbit");
  EXPECT_EQ(parsed["appPid"], 42);
  values.bundle = "/media/stick/Merbit\xff.app";
  EXPECT_FALSE(swapRequest(values, "/home/a/Merbit/records", 42));
  values.bundle = "/Applications/Merbit.app";
  values.homeDir = "/home/a/Ofis\xe7";
  EXPECT_FALSE(swapRequest(values, "/home/a/Ofis\xe7/records", 42));
}

}  // namespace
}  // namespace merbit
