/*
 * Tests the helpers that split a running server's output into lines, sort the lines into markers,
 * read a page item and keep the server's log. Output arrives in arbitrary pieces, and LineSplitter
 * joins them into newline-ended lines. Each line then goes through classifyLine, and
 * passFromFragment reads the page item from a link fragment. The log tests work in a temp folder
 * with openRunLog, LogSink and keepLastLog.
 */
#include "app/server/output_lines.hpp"

#include <gtest/gtest.h>

#include "app/server/log_sink.hpp"
#include "app/server/office_server.hpp"
#include "app/util/files.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

using Kind = OutputLine::Kind;

// A line comes back only once its newline arrives, and it keeps that newline. Text without a
// newline stays buffered, so finish gives nullopt after a clean end and the leftover text
// otherwise.
TEST(LineSplitterTest, JoinsPiecesAndKeepsALastPartialLine) {
  LineSplitter lines;
  EXPECT_TRUE(lines.feed("MERBIT_UPG").empty());
  EXPECT_EQ(lines.feed("RADING\none\ntw"),
            (std::vector<std::string>{"MERBIT_UPGRADING\n", "one\n"}));
  // The held "tw" joins "o\n" to give "two\n", and the bare "\n" after it comes back as its own
  // empty line rather than being dropped.
  EXPECT_EQ(lines.feed("o\n\n"), (std::vector<std::string>{"two\n", "\n"}));
  EXPECT_EQ(lines.finish(), std::nullopt);
  lines.feed("no feed");
  EXPECT_EQ(lines.finish(), "no feed");
}

// Markers must match exactly in case and spelling. Blanks and a trailing \r around a lone
// MERBIT_UPGRADING still count, but an extra word, or a leading space before
// MERBIT_UPGRADE_FAILED, makes the line other. rest is the trimmed text after the marker, and
// MERBIT_PAGE with nothing after it is other.
TEST(ClassifyLineTest, MarkersAreByteExact) {
  struct Case {
    std::string line;
    Kind kind;
    std::string rest;
  };
  for (const auto& c : std::vector<Case>{
           {"MERBIT_UPGRADING\n", Kind::upgrading, ""},
           {" \tMERBIT_UPGRADING  \r\n", Kind::upgrading, ""},
           {"MERBIT_UPGRADING now\n", Kind::other, ""},
           {"merbit_upgrading\n", Kind::other, ""},
           {"MERBIT_UPGRADE_FAILED  disk full \n", Kind::upgradeFailed, "disk full"},
           {" MERBIT_UPGRADE_FAILED x\n", Kind::other, ""},
           {"MERBIT_PAGE http://127.0.0.1:1/#page=p\n", Kind::page, "http://127.0.0.1:1/#page=p"},
           {"MERBIT_PAGE\n", Kind::other, ""},
           {"MERBIT_PAGE \xFF\n", Kind::page, "\xEF\xBF\xBD"},
           {"hello\n", Kind::other, ""},
       }) {
    const auto got = classifyLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.rest, c.rest) << c.line;
  }
}

// Only the first item named exactly page counts, and its value is percent-decoded: pages is
// skipped, a%2Fb becomes a/b and the later page=second is ignored. page= gives an empty pass,
// while a bare page with no = gives none.
TEST(PassFromFragmentTest, FirstItemNamedExactlyPage) {
  EXPECT_EQ(passFromFragment("page=abc"), "abc");
  EXPECT_EQ(passFromFragment("x=1&pages=no&page=a%2Fb&page=second"), "a/b");
  EXPECT_EQ(passFromFragment("page="), "");
  EXPECT_EQ(passFromFragment("page"), std::nullopt);
  EXPECT_EQ(passFromFragment("pages=1&x"), std::nullopt);
  EXPECT_EQ(passFromFragment(""), std::nullopt);
}

// openRunLog starts the file afresh, so the old run's text is gone. After close, writes are
// dropped without throwing, and opening inside a missing folder throws.
TEST(LogSinkTest, WritesUntilClosedThenDrops) {
  testing::TempDir dir;
  const auto log = dir.path() + "/server.log";
  dir.write("server.log", "old run\n");
  LogSink sink(openRunLog(log));
  sink.write("one\n");
  sink.close();
  sink.write("after close\n");
  EXPECT_EQ(readFile(log), "one\n");
  EXPECT_THROW(openRunLog(dir.path() + "/missing/server.log"), std::exception);
}

// keepLastLog returns nullopt whenever it has no error to report, whether or not it moved
// anything. A non-empty log replaces the previous one and leaves no log behind, while an empty log
// stays where it is and the previous log is untouched.
TEST(KeepLastLogTest, RotatesOnlyANonEmptyLog) {
  testing::TempDir dir;
  const auto log = dir.path() + "/server.log";
  const auto prev = dir.path() + "/server.prev.log";
  EXPECT_EQ(keepLastLog(log, prev), std::nullopt);  // no log
  dir.write("server.prev.log", "older\n");
  dir.write("server.log", "");
  EXPECT_EQ(keepLastLog(log, prev), std::nullopt);
  EXPECT_EQ(readFile(prev), "older\n");  // an empty log is not kept
  EXPECT_EQ(readFile(log), "");
  dir.write("server.log", "last\n");
  EXPECT_EQ(keepLastLog(log, prev), std::nullopt);
  EXPECT_EQ(readFile(prev), "last\n");
  EXPECT_EQ(readFile(log), std::nullopt);

  // A previous log that cannot be replaced: the error text, the log stays.
  dir.write("server.log", "again\n");
  std::filesystem::remove(prev);
  // The previous log's name is made a non-empty folder, so the replace fails, the error text comes
  // back and the current log is kept.
  dir.write("server.prev.log/inside", "x");
  EXPECT_EQ(keepLastLog(log, prev), "Is a directory");
  EXPECT_EQ(readFile(log), "again\n");
}

}  // namespace
}  // namespace merbit
