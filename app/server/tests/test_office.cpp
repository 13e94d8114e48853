/*
 * Sets up the test office in a scratch home and reads back what it did. The constructor computes
 * ProcessValues as the app would see them when run from a bundle under /opt. `knobs()` writes
 * test-office.json into that home, and `seen()` and `requests()` read the office's JSON-lines
 * record from the same home. `eventually()` polls a condition, for waiting until the office
 * answers.
 */
#include "app/server/tests/test_office.hpp"

#include <fstream>
#include <sstream>

#include "app/util/files.hpp"
#include "app/util/text.hpp"

namespace merbit::testing {

std::string sourceDir() {
  return MERBIT_SOURCE_DIR;
}
std::string nodePath() {
  return MERBIT_NODE_PATH;
}

TestOffice::TestOffice(Environment extra) {
  Environment env{{"MERBIT_SOURCE", sourceDir() + "/testing/office"},
                  {"MERBIT_NODE", nodePath()},
                  {"MERBIT_HOME", home.path()},
                  {"PATH", "/usr/bin:/bin"}};
  // Extra variables replace any of the four defaults with the same name.
  for (auto& [name, value] : extra) env[name] = value;
  values =
      computeValues(ValuesInput{env, "/opt/Merbit.app/Contents/MacOS/Merbit", home.path(), ""});
}

void TestOffice::knobs(const nlohmann::json& knobs) const {
  home.write("test-office.json", knobs.dump());
}

std::string TestOffice::log() const {
  return readFile(values.logPath).value_or("");
}

std::vector<nlohmann::json> TestOffice::seen() const {
  std::vector<nlohmann::json> out;
  // A missing record file reads as empty and gives no entries.
  const auto text = readFile(home.path() + "/test-office.seen.jsonl").value_or("");
  // A line that is not valid JSON makes nlohmann's parse throw, which fails the calling test.
  for (const auto& line : split(text, '\n', true)) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> TestOffice::requests(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& entry : seen()) {
    // Keeps only request entries whose url is exactly the given path.
    if (entry["kind"] == "request" && entry["url"] == path) out.push_back(entry);
  }
  return out;
}

ServerPath plainPath() {
  return ServerPath{"/usr/bin:/bin", false};
}

bool eventually(const std::function<bool()>& condition, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline counts a condition that came true during the final sleep.
  // With zero seconds the condition is checked once.
  return condition();
}

}  // namespace merbit::testing
