/*
 * Checks parseInt32 with a table of signs, range limits and texts it must refuse.
 */
#include "app/util/text.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace merbit {
namespace {

struct Int32Case {
  const char* text;
  std::optional<int32_t> value;
};

TEST(ParseInt32Test, OneOptionalSignThenDigitsWithinRange) {
  // The limits are exact: INT32_MAX and INT32_MIN parse, one past either gives none, and blanks,
  // hexadecimal and exponent forms are refused.
  const Int32Case cases[] = {
      {"0", 0},
      {"+42", 42},
      {"-7", -7},
      {"-0", 0},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"+-5", std::nullopt},
      {"-+5", std::nullopt},
      {"--5", std::nullopt},
      {"++5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseInt32(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace merbit
