/*
 * Tests setupLogPath, which takes the path after the first MERBIT_SETUP_LOG marker in a script's
 * output and keeps it only if it resolves to a regular file inside the office home. The fixture
 * builds a home holding a real log, a link inside and a link outside, a fifo, and a file beside
 * the home whose name shares its prefix.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "app/recovery/setup_log.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct MarkerCase {
  const char* name;
  std::string output;  // "~" is the office home
  // None means the marker's path must be refused.
  std::optional<std::string> path;
};

TEST(SetupLogPathTest, OnlyARegularFileInsideTheHomeByItsResolvedPath) {
  testing::TempDir root;
  const std::string home = root.path() + "/home";
  root.write("home/logs/setup.log", "log\n");
  root.write("outside.log", "secret\n");
  root.write("home-other.log", "beside\n");
  fs::create_symlink(root.path() + "/outside.log", home + "/out.log");
  // A relative link, resolved from the home, lands on logs/setup.log inside it.
  fs::create_symlink("logs/setup.log", home + "/in.log");
  ASSERT_EQ(::mkfifo((home + "/pipe.log").c_str(), 0600), 0);

  // Replaces each '~' with the home, so "~/in.log" becomes home + "/in.log".
  const auto at = [&](const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '~' ? home : std::string(1, c);
    return out;
  };
  // "~-other.log" expands to a sibling whose name merely starts with the home's name, so the
  // containment check must compare whole path parts. Only the first marker counts, even when a
  // later one is valid.
  const MarkerCase cases[] = {
      {"plain", "MERBIT_SETUP_LOG ~/logs/setup.log\n", "~/logs/setup.log"},
      {"blanks_around", "noise\nMERBIT_SETUP_LOG \t ~/logs/setup.log \t\n", "~/logs/setup.log"},
      {"link_inside", "MERBIT_SETUP_LOG ~/in.log", "~/in.log"},
      {"link_outside", "MERBIT_SETUP_LOG ~/out.log", std::nullopt},
      {"dot_dot", "MERBIT_SETUP_LOG ~/logs/../../outside.log", std::nullopt},
      {"name_sharing_the_prefix", "MERBIT_SETUP_LOG ~-other.log", std::nullopt},
      {"folder", "MERBIT_SETUP_LOG ~/logs", std::nullopt},
      {"fifo", "MERBIT_SETUP_LOG ~/pipe.log", std::nullopt},
      {"missing", "MERBIT_SETUP_LOG ~/none.log", std::nullopt},
      {"relative", "MERBIT_SETUP_LOG logs/setup.log", std::nullopt},
      {"first_marker_counts", "MERBIT_SETUP_LOG ~/none.log\nMERBIT_SETUP_LOG ~/logs/setup.log",
       std::nullopt},
      // Path checks stop at a NUL; the caller would get the whole text.
      {"nul_inside", "MERBIT_SETUP_LOG ~/in.log\0/../../outside.log"s, std::nullopt},
      {"no_marker", "MERBIT_SETUP_LOG", std::nullopt},
  };
  for (const auto& c : cases) {
    // An accepted path comes back as written, link and all, not resolved.
    const auto expected = c.path ? std::optional<std::string>(at(*c.path)) : std::nullopt;
    EXPECT_EQ(setupLogPath(at(c.output), home), expected) << c.name;
  }
}

}  // namespace
}  // namespace merbit
