#include "app/server/ready_deadline.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

// With no upgrade, 100 + 30 = 130, and an upgrade value of 50 raises it to 1850. With 0, the wait
// of 3000 still stands and gives 3100, so the result never drops below start plus wait.
TEST(ReadyDeadlineTest, UpgradeExtendsButNeverShortens) {
  EXPECT_EQ(readyDeadline(100, 30, std::nullopt), 130);
  EXPECT_EQ(readyDeadline(100, 30, 50), 1850);
  EXPECT_EQ(readyDeadline(100, 3000, 0), 3100);
}

TEST(TestPageUrlTest, OnlyPlainHttpOnALoopbackNameWithAPort) {
  for (const char* good : {"http://127.0.0.1:5173", "http://localhost:5173/office/x?y=1#page=z"}) {
    EXPECT_TRUE(testPageURL(good)) << good;
  }
  for (const char* bad :
       {"https://127.0.0.1:5173", "http://127.0.0.1/", "http://127.0.0.2:5173", "http://[::1]:5173",
        "http://192.168.1.2:5173", "http://localhost.:5173", "HTTP://x", "not a url", ""}) {
    EXPECT_FALSE(testPageURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace merbit
