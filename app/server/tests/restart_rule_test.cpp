/*
 * Table tests feed failure times to one RestartRule through failed(), in order, and compare each
 * answer: a delay of 10, or nullopt once the rule gives up. Further tests cover reset and the
 * mapping from a child's ending to AfterExit and its words.
 */
#include "app/server/restart_rule.hpp"

#include <gtest/gtest.h>

namespace merbit {
namespace {

// times are fed in order, and answers holds the expected result of each call, so the two vectors
// have the same length.
struct BudgetCase {
  std::string name;
  RestartRule rule;
  std::vector<double> times;
  std::vector<std::optional<double>> answers;
};

class RestartRuleTest : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(RestartRuleTest, AnswersEachFailure) {
  // The rule is copied because failed() records each time in it, while GetParam() is const.
  auto rule = GetParam().rule;
  std::vector<std::optional<double>> answers;
  for (const double t : GetParam().times) answers.push_back(rule.failed(t));
  EXPECT_EQ(answers, GetParam().answers);
}

const auto none = std::optional<double>();

// With the default rule, the fifth failure inside the window gives up. A failure at 601 lets the
// one at 0 drop out, times that run backwards still all count, and once the rule has given up,
// later failures stay refused. A limit of 1 refuses the first failure, and a limit of 0 refuses
// every failure.
INSTANTIATE_TEST_SUITE_P(
    Table, RestartRuleTest,
    ::testing::Values(
        BudgetCase{"fifth_gives_up", {}, {0, 1, 2, 3, 4}, {10, 10, 10, 10, none}},
        BudgetCase{"window_is_strict", {}, {0, 600}, {10, 10}},
        BudgetCase{"old_failure_drops_out", {}, {0, 100, 200, 300, 601}, {10, 10, 10, 10, 10}},
        BudgetCase{"limit_one", RestartRule{10, 600, 1, {}}, {0}, {none}},
        BudgetCase{"limit_zero", RestartRule{10, 600, 0, {}}, {0, 1000}, {none, none}},
        BudgetCase{"clock_went_back", {}, {100, 50, 40, 30, 20}, {10, 10, 10, 10, none}},
        BudgetCase{"gives_up_again", {}, {0, 1, 2, 3, 4, 5}, {10, 10, 10, 10, none, none}}),
    [](const auto& p) { return p.param.name; });

// reset clears the recorded times, so the next failure gets a delay again and is the only time
// kept.
TEST(RestartRuleTest, ResetStartsAFreshBudget) {
  RestartRule rule;
  for (double t : {0.0, 1.0, 2.0, 3.0}) rule.failed(t);
  EXPECT_EQ(rule.failed(4), std::nullopt);
  rule.reset();
  EXPECT_EQ(rule.failed(5), 10);
  EXPECT_EQ(rule.failures, std::vector<double>{5});
}

// Only code 75 ended by exit hands over: the same number as a signal restarts. 76 by exit with
// true gives updateFailed, exit 0 stops and exit 1 restarts. afterExitFromRaw matches names
// case-sensitively.
TEST(AfterExitTest, OutcomesAndWords) {
  EXPECT_EQ(afterExit(75, Termination::exit, false), AfterExit::handOver);
  EXPECT_EQ(afterExit(76, Termination::exit, true), AfterExit::updateFailed);
  EXPECT_EQ(afterExit(75, Termination::signal, true), AfterExit::restart);
  EXPECT_EQ(afterExit(0, Termination::exit, false), AfterExit::stopped);
  EXPECT_EQ(afterExit(1, Termination::exit, true), AfterExit::restart);
  EXPECT_EQ(exitWords(9, Termination::signal), "signal 9");
  EXPECT_EQ(exitWords(1, Termination::exit), "exit 1");
  EXPECT_EQ(exitWords(-1, Termination::exit), "exit -1");
  EXPECT_EQ(afterExitFromRaw("updateFailed"), AfterExit::updateFailed);
  EXPECT_EQ(afterExitFromRaw("UpdateFailed"), std::nullopt);
}

}  // namespace
}  // namespace merbit
