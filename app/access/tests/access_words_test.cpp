/*
 * Tests the small rules that turn raw results into access words. These are the word texts and
 * keys, row lookups by raw value and key, and the errno mapping. They also include judging a
 * child's exit status and error text, combining several checks into one row word, when a pick asks
 * the app, the plug-in key, and the disk-image rule. Each rule is a plain function of its inputs,
 * so every case is checked directly.
 */
#include "app/access/access_words.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace merbit {
namespace {

using W = AccessWord;

// wordText gives the shown text ("Allowed") and wordKey the snake_case key. accessWordFromText
// accepts only the exact shown text, so the key "allowed" and a trailing blank both fail.
TEST(AccessWordsTest, WordsRoundTripThroughTheirTexts) {
  for (const auto word : {W::allowed, W::notAllowed, W::notOnThisMac, W::couldNotCheck}) {
    EXPECT_EQ(accessWordFromText(wordText(word)), word);
  }
  EXPECT_EQ(accessWordFromText("allowed"), std::nullopt);
  EXPECT_EQ(accessWordFromText("Allowed "), std::nullopt);
  EXPECT_EQ(wordKey(W::notOnThisMac), "not_on_this_mac");
}

// Raw values 1 to 7 map to rows, so 0 and 8 fall outside. Keys are snake_case and case-sensitive.
TEST(AccessWordsTest, RowsFromRawValuesAndKeys) {
  EXPECT_EQ(accessRowFromRaw(1), AccessRow::desktop);
  EXPECT_EQ(accessRowFromRaw(7), AccessRow::removable);
  EXPECT_EQ(accessRowFromRaw(0), std::nullopt);
  EXPECT_EQ(accessRowFromRaw(8), std::nullopt);
  EXPECT_EQ(accessRowFromKey("app_data"), AccessRow::otherApps);
  EXPECT_EQ(accessRowFromKey("network_volumes"), AccessRow::network);
  EXPECT_EQ(accessRowFromKey("Desktop"), std::nullopt);
  EXPECT_EQ(accessRowFromKey("otherApps"), std::nullopt);
}

// Only 0, EPERM, ENOENT and ENOTDIR have words of their own; any other number, -1 included, is
// couldNotCheck.
TEST(AccessWordsTest, ErrorNumbers) {
  EXPECT_EQ(accessWord(0), W::allowed);
  EXPECT_EQ(accessWord(EPERM), W::notAllowed);
  EXPECT_EQ(accessWord(ENOENT), W::notOnThisMac);
  EXPECT_EQ(accessWord(ENOTDIR), W::notOnThisMac);
  EXPECT_EQ(accessWord(EACCES), W::couldNotCheck);
  EXPECT_EQ(accessWord(EIO), W::couldNotCheck);
  EXPECT_EQ(accessWord(-1), W::couldNotCheck);
}

// One parameterised case: a name for gtest output, the child's exit status, its error text, the
// expected word and the expected count of refused lines.
struct ChildCase {
  std::string name;
  int32_t exit;
  std::string errors;
  AccessWord word;
  int refused;
};

// Gives gtest the case name to print, instead of a raw byte dump of the struct.
void PrintTo(const ChildCase& c, std::ostream* os) {
  *os << c.name;
}

class ChildErrorWordTest : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildErrorWordTest, JudgesExitAndErrorText) {
  const auto& c = GetParam();
  const auto judged = childErrorWord(c.exit, c.errors);
  EXPECT_EQ(judged.word, c.word);
  EXPECT_EQ(judged.refused, c.refused);
}

// "refused_and_missing" shows that a refusal outranks a missing path and that only refusal lines
// are counted. A negative exit with no text, as in "signal", is couldNotCheck.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildErrorWordTest,
    ::testing::Values(
        ChildCase{"ok", 0, "", W::allowed, 0},
        // A successful child keeps its count of refused lines.
        ChildCase{"ok_with_refusals", 0, "a: Operation not permitted\nb: Operation not permitted\n",
                  W::allowed, 2},
        ChildCase{"refused_and_missing", 1,
                  "x: Operation not permitted\nls: y: No such file or directory\n", W::notAllowed,
                  1},
        ChildCase{"missing", 1, "ls: /x: No such file or directory\n", W::notOnThisMac, 0},
        ChildCase{"other_error", 2, "ls: /x: Input/output error\n", W::couldNotCheck, 0},
        // The match is case-sensitive and needs no line feed at the end.
        ChildCase{"lower_case", 1, "x: operation not permitted", W::couldNotCheck, 0},
        ChildCase{"no_line_feed", 1, "x: Operation not permitted", W::notAllowed, 1},
        ChildCase{"signal", -9, "", W::couldNotCheck, 0}));

// An empty list is notOnThisMac, while a list of only notOnThisMac is allowed. notAllowed outranks
// couldNotCheck, which outranks allowed.
TEST(AccessWordsTest, RowWordCombinesChecks) {
  EXPECT_EQ(rowWord(std::vector<W>{}), W::notOnThisMac);
  EXPECT_EQ(rowWord(std::vector{W::notOnThisMac}), W::allowed);
  EXPECT_EQ(rowWord(std::vector{W::notOnThisMac, W::notOnThisMac}), W::allowed);
  EXPECT_EQ(rowWord(std::vector{W::allowed, W::couldNotCheck}), W::couldNotCheck);
  EXPECT_EQ(rowWord(std::vector{W::couldNotCheck, W::notAllowed, W::allowed}), W::notAllowed);
}

// The reads callback counts how often the app is asked for its own read.
TEST(AccessWordsTest, PickAnswerAsksTheAppOnlyWhenTheChildDidNotDecide) {
  int asked = 0;
  const auto reads = [&] {
    ++asked;
    return true;
  };
  EXPECT_EQ(pickAnswer(W::allowed, reads), PickAnswer::path);
  EXPECT_EQ(pickAnswer(W::notAllowed, reads), PickAnswer::refused);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(pickAnswer(W::notOnThisMac, reads), PickAnswer::path);
  EXPECT_EQ(pickAnswer(W::couldNotCheck, [] { return false; }), PickAnswer::none);
  EXPECT_EQ(asked, 1);
}

// Only the first three cases yield a key. An absent or false first argument, or a true second one,
// yields none.
TEST(AccessWordsTest, PlugInKey) {
  const std::optional<bool> absent;
  EXPECT_EQ(plugInKey(true, false, true, true), "both");
  EXPECT_EQ(plugInKey(true, absent, true, absent), "removable");
  EXPECT_EQ(plugInKey(true, absent, absent, true), "ejectable");
  EXPECT_EQ(plugInKey(true, false, false, false), std::nullopt);
  EXPECT_EQ(plugInKey(true, true, true, true), std::nullopt);
  EXPECT_EQ(plugInKey(absent, false, true, true), std::nullopt);
  EXPECT_EQ(plugInKey(false, false, true, true), std::nullopt);
}

// Only the first argument is trimmed, and only of blanks and tabs, so "Disk Image\n" fails unless
// the second is exactly "Virtual Interface". The second is not trimmed, and case counts in both.
TEST(AccessWordsTest, DiskImageRuleTrimsOnlyBlanksAndTabs) {
  const std::optional<std::string> none;
  EXPECT_TRUE(diskImageRule("\t Disk Image  \t", none));
  EXPECT_FALSE(diskImageRule("Disk Image\n", none));
  EXPECT_TRUE(diskImageRule("Disk Image\n", "Virtual Interface"));
  EXPECT_FALSE(diskImageRule("disk image", none));
  EXPECT_FALSE(diskImageRule(none, "Virtual Interface "));
  EXPECT_FALSE(diskImageRule(none, none));
}

}  // namespace
}  // namespace merbit
