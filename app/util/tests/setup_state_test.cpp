/*
 * Checks setupFinished, which reads setup.json in a home folder, and logTail, which returns the
 * last non-empty lines of a log with page values hidden.
 */
#include "app/util/setup_state.hpp"

#include <gtest/gtest.h>

#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

TEST(SetupStateTest, FinishedOnlyWithATextFinishedAt) {
  testing::TempDir home;
  EXPECT_FALSE(setupFinished(home.path()));
  // Only a string finishedAt counts, even an empty one. Null, a number, a missing key, an array
  // and unparsable text all count as unfinished.
  const std::pair<std::string, bool> cases[] = {{R"({"finishedAt": null})", false},
                                                {R"({"finishedAt": 5})", false},
                                                {R"({"language": "tr"})", false},
                                                {R"({"finishedAt": ""})", true},
                                                {R"({"finishedAt": "2026"})", true},
                                                {"[]", false},
                                                {"garbage", false}};
  for (const auto& [content, finished] : cases) {
    home.write("setup.json", content);
    EXPECT_EQ(setupFinished(home.path()), finished) << content;
  }
  std::string big = R"({"finishedAt": "x"})";
  // Pads the file to exactly 1,000,000 bytes, which setupFinished refuses. One byte less is read,
  // so the size cap sits just below a million.
  big.append(1'000'000 - big.size(), ' ');
  home.write("setup.json", big);
  EXPECT_FALSE(setupFinished(home.path()));
  big.pop_back();
  home.write("setup.json", big);
  EXPECT_TRUE(setupFinished(home.path()));
}

TEST(LogTailTest, LastLinesWithPagePassesRedacted) {
  testing::TempDir home;
  EXPECT_EQ(logTail(home.path() + "/server.log"), "(no log)");
  const auto log = home.write("server.log", "one\n\n\ntwo\n\nthree\n");
  // Blank lines are dropped before the lines are counted, so asking for 3 or more gives the same
  // three lines.
  for (size_t n : {3, 4, 20}) EXPECT_EQ(logTail(log, n), "one\ntwo\nthree");
  EXPECT_EQ(logTail(log, 1), "three");
  home.write("server.log", "open http://127.0.0.1:1/#page=s3cr3t now\n#page= x #page=a#page=b\n");
  // A page value runs up to the next blank, so a#page=b becomes one redaction, while #page=
  // followed directly by a blank is left as it is.
  EXPECT_EQ(logTail(log),
            "open http://127.0.0.1:1/#page=<redacted> now\n#page= x #page=<redacted>");
  home.write("server.log", "bad \xff byte\n");
  EXPECT_EQ(logTail(log), "(no log)");
}

}  // namespace
}  // namespace merbit
