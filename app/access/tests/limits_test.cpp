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
  const auto start = std::chrono::steady_clock::now();
  const auto values = withOneLimit<int>(0.3, {[] { return 1; },
                                              [release] {
                                                while (!*release) std::this_thread::sleep_for(10ms);
                                                return 2;
                                              },
                                              [] {
                                                std::this_thread::sleep_for(50ms);
                                                return 3;
                                              }});
  const auto waited = std::chrono::steady_clock::now() - start;
  *release = true;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], std::nullopt);
  EXPECT_EQ(values[2], 3);
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 3s);
}

TEST(LimitsTest, OneLimitReturnsAsSoonAsAllPiecesFinish) {
  const auto start = std::chrono::steady_clock::now();
  const auto values = withOneLimit<int>(30, {[] { return 1; }, [] { return 2; }});
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(values, (std::vector<std::optional<int>>{1, 2}));
  EXPECT_TRUE(withOneLimit<int>(1, {}).empty());
}

TEST(LimitsTest, WithLimitGivesTheValueOrNothing) {
  EXPECT_EQ(withLimit<std::string>(30, [] { return std::string("done"); }), "done");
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
