#include "app/util/json_text.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

TEST(PlatformJsonTest, WritesThePlatformWritersBytes) {
  const auto value =
      nlohmann::json::parse(R"({"z": [1, 2.5, 4190.0, true, null], "a/b": "x/y\"\\\n\u0001é"})");
  EXPECT_EQ(platformJson(value), R"({"a\/b":"x\/y\"\\\n\u0001é","z":[1,2.5,4190,true,null]})");
  EXPECT_EQ(platformJson(nlohmann::json("\xff")), std::nullopt);
  EXPECT_EQ(platformJson(nlohmann::json("\xc3")), std::nullopt);
  EXPECT_EQ(platformJson(nlohmann::json("\xed\xa0\x80")), std::nullopt);  // a lone surrogate
}

}  // namespace
}  // namespace merbit
