#pragma once
// One app on the fake desktop with the test office: an office home, knobs
// for the office, short timings, and helpers to wait for what the app does.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/shell/app_ui.hpp"
#include "app/util/process_values.hpp"
#include "testing/cpp/fake_platform.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit::testing {

class AppScenario : public ::testing::Test {
 protected:
  AppScenario();
  ~AppScenario() override;

  // The knobs the test office reads at each start.
  void knobs(const nlohmann::json& value);
  // An office that is set up: its company file exists.
  void live(const nlohmann::json& company = nlohmann::json::object());
  void launch(bool withNotifications = true);
  // Ends the app the way the desktop would on quit.
  void quit();

  // Runs the main queue until the condition holds; the bound only ends a hang.
  bool waitFor(const std::function<bool()>& condition, double seconds = 120);
  std::string officeLog() const;
  bool logHas(const std::string& text) const;
  // The note page last loaded holds this text.
  bool showsNote(const std::string& text) const;
  bool showsOfficePage() const;
  // Requests the test office saw, one JSON object each.
  std::vector<nlohmann::json> seen(const std::string& kind) const;
  nlohmann::json bridge(const nlohmann::json& body, bool mainFrame = true,
                        std::optional<std::string> sender = std::nullopt);
  std::string officeUrl(const std::string& path = "/") const;

  TempDir dir;
  std::string home;
  Environment env;
  std::unique_ptr<ProcessValues> values;
  std::unique_ptr<FakeDesktop> desktop;
  std::shared_ptr<AppUI> ui;
  AppTimings timings;
  // Run from an app folder (links to the test office) instead of source mode.
  bool packaged = false;
};

}  // namespace merbit::testing
