/*
 * Checks parseUrl on authority URLs, opaque URLs and relative references, and where it refuses
 * blanks and control characters.
 */
#include "app/util/url.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

TEST(UrlTest, HierarchicalAndOpaqueForms) {
  const auto office = parseUrl("http://127.0.0.1:4190/api/x?y=1#page=abc&z");
  ASSERT_TRUE(office);
  EXPECT_EQ(office->scheme, "http");
  EXPECT_EQ(office->host, "127.0.0.1");
  EXPECT_EQ(office->port, 4190);
  EXPECT_EQ(office->path, "/api/x");
  EXPECT_EQ(office->query, "y=1");
  EXPECT_EQ(office->fragment, "page=abc&z");

  const auto bare = parseUrl("https://example.com");
  ASSERT_TRUE(bare);
  // No port is reported when the URL spells none, and a bare authority keeps an empty path instead
  // of curl's added slash.
  EXPECT_EQ(bare->port, std::nullopt);
  EXPECT_EQ(bare->path, "");

  const auto data = parseUrl("data:text/plain,hi");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->scheme, "data");
  EXPECT_EQ(data->host, std::nullopt);
  EXPECT_EQ(data->path, "text/plain,hi");

  EXPECT_EQ(parseUrl("merbit:start-again")->scheme, "merbit");
  // Text with no scheme still parses, as a relative reference with an empty scheme.
  EXPECT_EQ(parseUrl("relative/path")->scheme, "");
  // An empty text, blanks outside opaque URLs and an unclosed IPv6 bracket give none.
  for (const char* bad : {"", "a b", "http://exa mple.com/", "http://[::1/"}) {
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
}

// Browsers leave a blank unescaped in an opaque URL (a data: frame's HTML),
// and nowhere else; control characters are never part of a URL.
TEST(UrlTest, BlanksOnlyInOpaqueUrls) {
  const auto data = parseUrl("data:text/html,<p>a b</p>?x y#z w");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->scheme, "data");
  // In an opaque URL the query and the fragment are split off at ? and #, and their blanks are
  // kept.
  EXPECT_EQ(data->path, "text/html,<p>a b</p>");
  EXPECT_EQ(data->query, "x y");
  EXPECT_EQ(data->fragment, "z w");
  EXPECT_EQ(parseUrl("mailto:a b@example.com")->scheme, "mailto");

  for (const char* bad :
       {" ", "a b", ":a b", "http://127.0.0.1:4190/a b", "http://127.0.0.1:4190/a?b c",
        "http://127.0.0.1:4190/a#b c", "data:text/plain,a\tb", "data:text/plain,a\nb",
        "data:text/plain,a\x7f", "http:// 127.0.0.1/"}) {
    EXPECT_FALSE(parseUrl(bad)) << bad;
  }
}

}  // namespace
}  // namespace merbit
