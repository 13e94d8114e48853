#include "app/access/limits.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace merbit {
namespace {

using namespace std::chrono_literals;

TEST(LimitsTest, OneLimitKeepsOrderAndLeavesHangingPiecesOut) {
  // The hanging piece is released at the end so no thread outlives the test binary's checks.
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The first piece ends only after the last one: the values keep the pieces'
  // order, not the order they ended in.
  auto lastDone = std::make_shared<std::atomic<bool>>(false);
  // The limit is what the ending pieces must meet: two thread starts, far
  // below it even beside other heavy tests.
  constexpr double kLimit = 3;
  const auto start = std::chrono::steady_clock::now();
  const auto values = withOneLimit<int>(kLimit, {[lastDone] {
                                                   while (!*lastDone)
                                                     std::this_thread::sleep_for(1ms);
                                                   return 1;
                                                 },
                                                 [release] {
                                                   while (!*release) {
                                                     std::this_thread::sleep_for(10ms);
                                                   }
                                                   return 2;
                                                 },
                                                 [lastDone] {
                                                   *lastDone = true;
                                                   return 3;
                                                 }});
  const auto waited = std::chrono::steady_clock::now() - start;
  *release = true;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], std::nullopt);
  EXPECT_EQ(values[2], 3);
  EXPECT_GE(waited, std::chrono::duration<double>(kLimit));
  EXPECT_LT(waited, 60s);  // ended at the limit, not with the hanging piece
}

TEST(LimitsTest, OneLimitReturnsAsSoonAsAllPiecesFinish) {
  const auto start = std::chrono::steady_clock::now();
  const auto values = withOneLimit<int>(600, {[] { return 1; }, [] { return 2; }});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);  // far below the limit
  EXPECT_EQ(values, (std::vector<std::optional<int>>{1, 2}));
  EXPECT_TRUE(withOneLimit<int>(1, {}).empty());
}

TEST(LimitsTest, WithLimitGivesTheValueOrNothing) {
  EXPECT_EQ(withLimit<std::string>(120, [] { return std::string("done"); }), "done");
  auto release = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(withLimit<int>(0.1,
                           [release] {
                             while (!*release) std::this_thread::sleep_for(10ms);
                             return 1;
                           }),
            std::nullopt);
  *release = true;
  // A limit that is infinite or not a number waits like a very long one.
  EXPECT_EQ(withLimit<int>(std::numeric_limits<double>::infinity(), [] { return 5; }), 5);
  EXPECT_EQ(withLimit<int>(std::nan(""), [] { return 6; }), 6);
}

}  // namespace
}  // namespace merbit
