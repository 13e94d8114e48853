#pragma once
// Helpers for tests of the real desktop pieces: running the GLib loop until
// something happens, reading values out of a page, and the fixture pages
// served on two loopback origins.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "testing/cpp/program.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace merbit::testing {

// Iterates the default main context until the condition holds or the time
// runs out; answers whether it held. The default bound only ends a hang: a
// web process or a bus service can take many seconds to answer beside other
// heavy tests under the sanitizers.
bool spinUntil(const std::function<bool()>& condition, double seconds = 60);
// Iterates the loop for a while.
void spinFor(double seconds);

// The JSON value of a script's result in the page ("null" for undefined).
std::optional<nlohmann::json> evaluateJson(WebKitWebView* view, const std::string& script);

class PagesServer {
 public:
  PagesServer();
  std::string office(const std::string& page) const;
  std::string outside(const std::string& page) const;
  // The URLs each origin was asked for, in order.
  std::vector<std::string> requests(const std::string& server) const;

 private:
  TempDir dir_;
  std::string log_;
  std::unique_ptr<RunningProgram> node_;
  int office_ = 0;
  int outside_ = 0;
};

}  // namespace merbit::testing
