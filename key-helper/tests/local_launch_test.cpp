/*
 * Tests launchPlan, which turns a Spec and an optional sandbox profile text into the executable
 * path, argument vector and environment of a local launch, and profileArguments, which splits that
 * profile text into arguments.
 */
#include "local_launch.hpp"

#include <gtest/gtest.h>

namespace merbit::key {
namespace {

using Texts = std::vector<std::string>;

// A stdio spec whose env already lists the variable named by keyEnv, with names in mixed case and
// out of order.
Spec localSpec() {
  Spec spec;
  spec.v = 1;
  spec.kind = "stdio";
  spec.key = "the-key";
  spec.command = "/opt/tool";
  spec.args = Texts{"--flag", "value"};
  spec.env = std::map<std::string, std::string>{{"b", "2"}, {"A", "1"}, {"KEYVAR", "listed"}};
  spec.keyEnv = "KEYVAR";
  return spec;
}

TEST(LaunchPlan, KeyOverwritesListedVariableAndNamesSortByByte) {
  const LaunchPlan plan = launchPlan(localSpec(), std::nullopt);
  EXPECT_EQ(plan.path, "/opt/tool");
  EXPECT_EQ(plan.argv, (Texts{"/opt/tool", "--flag", "value"}));
  // The listed value of KEYVAR gives way to the key, and byte order puts "A" before "KEYVAR"
  // before "b".
  EXPECT_EQ(plan.env, (Texts{"A=1", "KEYVAR=the-key", "b=2"}));
}

TEST(LaunchPlan, SandboxPutsTheFixedLauncherOptionsFirst) {
  // The profile text yields one launcher argument per line, placed after the fixed options; the
  // tool's own command line comes last.
  const LaunchPlan plan = launchPlan(localSpec(), "--ro-bind\n/usr\n/usr\n--unshare-net\n");
  EXPECT_EQ(plan.path, "/usr/bin/bwrap");
  EXPECT_EQ(plan.argv,
            (Texts{"/usr/bin/bwrap", "--die-with-parent", "--new-session", "--cap-drop", "ALL",
                   "--ro-bind", "/usr", "/usr", "--unshare-net", "/opt/tool", "--flag", "value"}));
}

TEST(ProfileArguments, OneArgumentPerLine) {
  EXPECT_EQ(profileArguments(""), Texts{});
  // Only one trailing line feed is dropped, so a lone "\n" still gives one empty argument while ""
  // gives none.
  EXPECT_EQ(profileArguments("\n"), Texts{""});
  EXPECT_EQ(profileArguments("--a"), Texts{"--a"});
  EXPECT_EQ(profileArguments("--a\n"), Texts{"--a"});
  EXPECT_EQ(profileArguments("--setenv\nX\n\n"), (Texts{"--setenv", "X", ""}));
  EXPECT_EQ(profileArguments("a b\n c"), (Texts{"a b", " c"}));
}

}  // namespace
}  // namespace merbit::key
