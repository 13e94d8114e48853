#include "app/util/json_text.hpp"

#include <gtest/gtest.h>

#include "common/json_nesting.hpp"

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

std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<size_t>(depth), ']');
}

// The one nesting limit: a deeper document is no JSON to the readers, and a
// deeper value (built in code) is nothing the writer writes.
TEST(JsonNestingTest, ReadersAndTheWriterStopAtTheLimit) {
  EXPECT_TRUE(parseJson(nested(kMaxJsonNesting)).has_value());
  EXPECT_EQ(parseJson(nested(kMaxJsonNesting + 1)), std::nullopt);
  EXPECT_EQ(parseJson("{\"port\":" + nested(300'000) + "}"), std::nullopt);
  // Brackets inside strings do not count.
  EXPECT_TRUE(parseJson("[\"" + std::string(1000, '[') + "\"]").has_value());

  nlohmann::json value = nlohmann::json::array();
  for (int i = 1; i < kMaxJsonNesting; ++i) value = nlohmann::json::array({std::move(value)});
  EXPECT_EQ(platformJson(value), nested(kMaxJsonNesting));
  value = nlohmann::json::object({{"a", std::move(value)}});
  EXPECT_EQ(platformJson(value), std::nullopt);
}

TEST(JsonNestingTest, ANulByteEndsNothing) {
  // The reader would stop at the NUL and take what came before it.
  using namespace std::string_literals;
  EXPECT_EQ(parseJson("{\"port\": 4190}\0junk"s), std::nullopt);
  EXPECT_EQ(parseJson("[5]\0"s), std::nullopt);
  EXPECT_TRUE(parseJson("[\"\\u0000\"]").has_value());
}

}  // namespace
}  // namespace merbit
