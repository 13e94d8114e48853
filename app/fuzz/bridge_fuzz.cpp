// libFuzzer target: page bridge messages through AppUI::receive.
//
// One app runs on the recording desktop with the real test office. The first
// byte of an input picks the sender and the frame, the rest is the message
// body as the page's JSON. Every message gets exactly one reply, a JSON object
// or null that the desktop can hand back to the page, and nothing crashes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/server/office_server.hpp"
#include "app/shell/app_ui.hpp"
#include "app/util/json_text.hpp"
#include "common/json_nesting.hpp"
#include "testing/cpp/fake_platform.hpp"
#include "testing/cpp/temp_dir.hpp"

namespace {

using merbit::testing::FakeDesktop;

struct App {
  merbit::testing::TempDir dir;
  std::unique_ptr<merbit::ProcessValues> values;
  std::unique_ptr<FakeDesktop> desktop;
  std::shared_ptr<merbit::AppUI> ui;
  int port = 0;
  // Replies per message, by number; each must end at exactly one.
  std::vector<std::uint8_t> replies;
  std::optional<nlohmann::json> lastAnswer;

  App() {
    const std::string home = dir.path() + "/home";
    std::filesystem::create_directories(home);
    const char* tree = std::getenv("MERBIT_SOURCE_TREE");
    const char* node = std::getenv("MERBIT_NODE");
    if (tree == nullptr) {
      std::fprintf(stderr, "bridge_fuzz: set MERBIT_SOURCE_TREE to the source tree\n");
      std::abort();
    }
    merbit::Environment env{{"MERBIT_HOME", home},
                            {"MERBIT_SOURCE", std::string(tree) + "/testing/office"},
                            {"MERBIT_NODE", node != nullptr ? node : "/usr/bin/node"},
                            {"HOME", dir.path()},
                            {"XDG_CONFIG_HOME", dir.path() + "/config"},
                            {"LANG", "en_US.UTF-8"}};
    values = std::make_unique<merbit::ProcessValues>(merbit::computeValues(merbit::ValuesInput{
        env, dir.path() + "/Merbit.app/Contents/MacOS/Merbit", dir.path(), ""}));
    desktop = std::make_unique<FakeDesktop>(dir.path() + "/defaults.json");
    merbit::AppTimings timings;
    timings.restartWait = 0.3;
    timings.firstReady = 20;
    timings.laterReady = 5;
    timings.handOverLimit = 1;
    timings.setupLogLimit = 3;
    timings.upgradeReasonWait = 0.5;
    timings.pickChildLimit = 2;
    ui = merbit::AppUI::make(*values, desktop->platform(true), timings, [] {
      return merbit::ServerPath{"/usr/bin:/bin", false};
    });
    ui->applicationDidFinishLaunching();
    if (!waitForServer(60)) {
      std::fprintf(stderr, "bridge_fuzz: the test office did not start\n");
      std::abort();
    }
  }

  ~App() {
    ui->applicationWillTerminate();
    ui.reset();
    desktop->dispatch.settle(0.3);
    desktop.reset();
  }

  bool waitForServer(double seconds) {
    const bool up = desktop->dispatch.runUntil(
        [&] {
          const auto server = ui->currentServer();
          return server && server->running() && server->port() > 0 &&
                 desktop->web.currentUrl().value_or("").find("#page=") != std::string::npos;
        },
        seconds);
    if (up) port = ui->currentServer()->port();
    return up;
  }

  std::optional<std::string> sender(std::uint8_t pick) const {
    const std::string office = "http://127.0.0.1:" + std::to_string(port);
    switch (pick % 8) {
      case 0:
        return office + "/";
      case 1:
        return office + "/settings?tab=1#page=x";
      case 2:
        return "http://localhost:" + std::to_string(port) + "/";
      case 3:
        return "http://127.0.0.1:" + std::to_string(port + 1) + "/";
      case 4:
        return "https://127.0.0.1:" + std::to_string(port) + "/";
      case 5:
        return std::nullopt;
      case 6:
        return "about:blank";
      default:
        return "http://127.0.0.1:" + std::to_string(ui->handOverFrom().value_or(port)) + "/";
    }
  }

  // The recording desktop keeps what it was asked; a long run must not pile it up.
  void forget() {
    desktop->notifications.posted.clear();
    desktop->alerts.shown.clear();
    desktop->panels.opened.clear();
    desktop->panels.saved.clear();
    desktop->workspace.opened.clear();
    desktop->workspace.revealed.clear();
    desktop->workspace.folders.clear();
  }
};

App& app() {
  static App the;
  return the;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  app();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto& a = app();
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto body = merbit::parseBoundedJson(text);
  if (!body) return 0;

  // A message may stop or restart the office; later messages need it back.
  if (!a.waitForServer(30)) __builtin_trap();

  const size_t number = a.replies.size();
  a.replies.push_back(0);
  a.lastAnswer.reset();
  merbit::BridgeMessage message{(data[0] & 0x80) == 0, a.sender(data[0]), std::move(*body)};
  a.ui->receive(message, [&a, number](nlohmann::json reply) {
    // A second reply to any message, however late, is a fault.
    if (++a.replies[number] > 1) __builtin_trap();
    if (number + 1 == a.replies.size()) a.lastAnswer = std::move(reply);
  });
  if (!a.desktop->dispatch.runUntil([&] { return a.replies[number] > 0; }, 15)) __builtin_trap();
  const auto& answer = a.lastAnswer;
  if (!answer || (!answer->is_object() && !answer->is_null())) __builtin_trap();
  if (!merbit::platformJson(*answer)) __builtin_trap();
  a.forget();
  return 0;
}
