/*
 * Tests the text checks: whole-text pattern matching, detection of control characters and of line
 * breaks or NUL in UTF-8 text, and readWebAddress's split of a connector address into plainness,
 * written scheme and local host.
 */
#include "text_rules.hpp"

#include <gtest/gtest.h>

#include "command_line.hpp"
#include "spec.hpp"
#include "web_address.hpp"

namespace merbit::key {
namespace {

// A match must cover the whole text: a trailing or leading line feed fails it, and so does the
// non-ASCII é under kAccountPattern.
TEST(Matches, DollarEndsOnlyAtTheVeryEnd) {
  EXPECT_TRUE(matches("abc", kAccountPattern));
  EXPECT_FALSE(matches("abc\n", kAccountPattern));
  EXPECT_FALSE(matches("\nabc", kAccountPattern));
  EXPECT_FALSE(matches("ab\xc3\xa9", kAccountPattern));
}

TEST(HasControl, CoversTheControlSetAndNothingElse) {
  struct Case {
    const char* text;
    bool control;
  };
  // The control set traced here: C0 bytes including tab, DEL, U+0080 to U+009F, U+2028 and U+2029;
  // U+00A0 and U+202A stay outside.
  const Case cases[] = {
      {"", false},
      {"plain", false},
      {"caf\xc3\xa9", false},
      {"a\tb", true},
      {"\x1f", true},
      {"\x7f", true},
      {"\xc2\x80", true},
      {"\xc2\x9f", true},
      {"\xc2\xa0", false},  // U+00A0
      {"\xe2\x80\xa8", true},
      {"\xe2\x80\xa9", true},
      {"\xe2\x80\xaa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasControl(c.text), c.control) << c.text;
  EXPECT_TRUE(hasControl(std::string_view("a\0b", 3)));
}

TEST(HasLineBreakOrNul, TabIsAllowedLineBreaksAreNot) {
  EXPECT_FALSE(hasLineBreakOrNul("a\tb"));
  EXPECT_FALSE(hasLineBreakOrNul("\xc2\x84"));  // U+0084 is a control, not a break
  // Line feed, vertical tab, form feed, carriage return, U+0085, U+2028 and U+2029 all count as
  // breaks.
  for (const char* text :
       {"\n", "\v", "\f", "\r", "\r\n", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
    EXPECT_TRUE(hasLineBreakOrNul(text)) << text;
  }
  EXPECT_TRUE(hasLineBreakOrNul(std::string_view("\0", 1)));
}

TEST(ReadWebAddress, SplitsComponentsLikeAUrlParser) {
  struct Case {
    const char* url;
    bool plain;
    const char* scheme;
    bool local;
  };
  // An empty query, fragment or user still makes an address not plain, and so do a missing scheme,
  // a space in the host and a file URL without a host.
  const Case cases[] = {
      {"https://example.com/mcp", true, "https", false},
      {"http://localhost:8080/a/b", true, "http", true},
      {"http://127.0.0.1/", true, "http", true},
      {"http://[::1]:9/", true, "http", true},
      {"HTTPS://example.com", true, "HTTPS", false},  // the scheme as written
      {"http://LocalHost/", true, "http", false},     // host compared as given
      {"ftp://example.com/", true, "ftp", false},
      {"https://example.com/?", false, "", false},
      {"https://example.com/#", false, "", false},
      {"https://example.com/?a=1", false, "", false},
      {"https://u:p@example.com/", false, "", false},
      {"https://@example.com/", false, "", false},
      {"example.com", false, "", false},
      {"https://exa mple.com/", false, "", false},
      {"file:///etc/passwd", false, "", false},
  };
  for (const auto& c : cases) {
    const WebAddress address = readWebAddress(c.url);
    EXPECT_EQ(address.plain, c.plain) << c.url;
    if (!c.plain) continue;
    EXPECT_EQ(address.writtenScheme, c.scheme) << c.url;
    EXPECT_EQ(address.localHost, c.local) << c.url;
  }
}

}  // namespace
}  // namespace merbit::key
