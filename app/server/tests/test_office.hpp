#pragma once
// The test office (testing/office, run by the installed node through tsx)
// in a scratch office home, with its knobs and what it saw.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/server/server_path.hpp"
#include "app/util/process_values.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit::testing {

struct TestOffice {
  TempDir home;
  ProcessValues values;

  // Source mode on the test office; extra variables join the app's environment.
  explicit TestOffice(Environment extra = {});

  // The office's knobs (see testing/office/apps/server/src/main.ts).
  void knobs(const nlohmann::json& knobs) const;
  std::string log() const;
  // What the office recorded, one object per line.
  std::vector<nlohmann::json> seen() const;
  std::vector<nlohmann::json> requests(const std::string& path) const;
};

// A PATH with the system's git, as the server's PATH in tests.
ServerPath plainPath();

// How long a test waits for the test office to start and answer: node with
// tsx takes seconds on an idle machine and many times that beside other heavy
// tests under the sanitizers. Only a hang runs into it.
inline constexpr double kStartLimit = 120;

// Polls until the condition holds or the seconds pass.
bool eventually(const std::function<bool()>& condition, double seconds = kStartLimit);

std::string sourceDir();
std::string nodePath();

}  // namespace merbit::testing
