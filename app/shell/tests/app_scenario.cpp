/*
 * Sets up one app per test inside a temporary folder, with its home at dir/home and HOME at the
 * folder's root, and the environment pointing at the test office and node. Tests write knobs and a
 * company file before launch. launch then builds ProcessValues, a FakeDesktop and the AppUI, and
 * can first lay out an app bundle made of symlinks. The helpers wait by running the fake main
 * queue, and they read the office log, the last web event and the test office's record of
 * requests. quit, also run by the destructor, ends the app before the fake desktop is destroyed.
 */
#include "app/shell/tests/app_scenario.hpp"

#include <fstream>
#include <sstream>

#include "app/server/office_server.hpp"
#include "app/util/files.hpp"
#include "app/util/json_text.hpp"
#include "app/util/text.hpp"
#include "testing/cpp/program.hpp"

namespace merbit::testing {

AppScenario::AppScenario() {
  // knobs and live write to "home/..." relative to dir, which is this same folder.
  home = dir.path() + "/home";
  std::filesystem::create_directories(home);
  // HOME is the root of the temporary folder, so folders a test creates there, such as Desktop,
  // are the ones the app looks at. LANG makes the default wording English.
  env = {{"MERBIT_HOME", home},
         {"MERBIT_SOURCE", builtProgram("MERBIT_SOURCE_TREE") + "/testing/office"},
         {"MERBIT_NODE", MERBIT_NODE_PATH},
         {"HOME", dir.path()},
         {"LANG", "en_US.UTF-8"}};
  // Waits the tests run into on purpose are short; limits that something must
  // meet (an office or a script starting, a child answering, a reason coming
  // through a pipe) are far beyond what a loaded machine under the sanitizers
  // takes, since node with tsx alone takes seconds there. A test that needs
  // one of those to pass sets it itself.
  timings.restartWait = 0.3;
  timings.firstReady = 120;
  timings.laterReady = 5;
  // Only one second is allowed for a hand over.
  timings.handOverLimit = 1;
  timings.setupLogLimit = 120;
  timings.upgradeReasonWait = 5;
  timings.pickChildLimit = 60;
}

AppScenario::~AppScenario() {
  quit();
}

void AppScenario::knobs(const nlohmann::json& value) {
  dir.write("home/test-office.json", value.dump());
}

void AppScenario::live(const nlohmann::json& company) {
  dir.write("home/company.json", company.dump());
}

void AppScenario::launch(bool withNotifications) {
  // A packaged run links the test office and node into Merbit.app. It then drops their variables,
  // so the app can find them only through the bundle.
  if (packaged) {
    const std::string contents = dir.path() + "/Merbit.app/Contents";
    std::filesystem::create_directories(contents + "/MacOS");
    std::filesystem::create_directories(contents + "/Resources");
    // Errors are ignored, so a link that already exists does not throw.
    std::error_code ignored;
    std::filesystem::create_symlink(env["MERBIT_SOURCE"], contents + "/Resources/app", ignored);
    std::filesystem::create_symlink(env["MERBIT_NODE"], contents + "/MacOS/node", ignored);
    env.erase("MERBIT_SOURCE");
    env.erase("MERBIT_NODE");
  }
  values = std::make_unique<ProcessValues>(computeValues(
      ValuesInput{env, dir.path() + "/Merbit.app/Contents/MacOS/Merbit", dir.path(), ""}));
  desktop = std::make_unique<FakeDesktop>(dir.path() + "/defaults.json");
  // The office server is always given the fixed PATH /usr/bin:/bin.
  ui = AppUI::make(*values, desktop->platform(withNotifications), timings, [] {
    return ServerPath{"/usr/bin:/bin", false};
  });
  ui->applicationDidFinishLaunching();
}

void AppScenario::quit() {
  // Does nothing when launch never ran, so the destructor can always call it.
  if (!ui) return;
  ui->applicationWillTerminate();
  // The reference is taken before ui is reset. The desktop lives until after settle, so the queued
  // work that is left runs against a live fake desktop.
  auto& dispatch = desktop->dispatch;
  // Lets background starts that are still under way find the app gone.
  ui.reset();
  dispatch.settle(0.3);
  desktop.reset();
}

bool AppScenario::waitFor(const std::function<bool()>& condition, double seconds) {
  // Returns false when the time runs out before the condition holds.
  return desktop->dispatch.runUntil(condition, seconds);
}

std::string AppScenario::officeLog() const {
  // A log file that is missing reads as empty text.
  return readFile(values->logPath).value_or("");
}

bool AppScenario::logHas(const std::string& text) const {
  return officeLog().find(text) != std::string::npos;
}

bool AppScenario::showsNote(const std::string& text) const {
  const auto last = desktop->web.last();
  // Only the latest web event counts, and it must be an html note; an older note no longer
  // matches.
  return last && last->kind == WebEvent::html && last->text.find(text) != std::string::npos;
}

bool AppScenario::showsOfficePage() const {
  const auto last = desktop->web.last();
  // An office page is a load whose URL holds "#page=".
  return last && last->kind == WebEvent::load && last->text.find("#page=") != std::string::npos;
}

std::vector<nlohmann::json> AppScenario::seen(const std::string& kind) const {
  std::vector<nlohmann::json> out;
  const auto text = readFile(home + "/test-office.seen.jsonl").value_or("");
  for (const auto& line : split(text, '\n', true)) {
    // Lines that do not parse as JSON are skipped.
    if (auto json = parseJson(line); json && (*json)["kind"] == kind) out.push_back(*json);
  }
  return out;
}

std::string AppScenario::officeUrl(const std::string& path) const {
  // Needs a running server, because the port comes from ui->currentServer().
  return "http://127.0.0.1:" + std::to_string(ui->currentServer()->port()) + path;
}

nlohmann::json AppScenario::bridge(const nlohmann::json& body, bool mainFrame,
                                   std::optional<std::string> sender) {
  std::optional<nlohmann::json> answer;
  // With no sender given, the message claims the page now loaded as its sender.
  BridgeMessage message{mainFrame, sender ? sender : desktop->web.currentUrl(), body};
  ui->receive(message, [&](nlohmann::json reply) { answer = std::move(reply); });
  waitFor([&] { return answer.has_value(); });
  // After the wait runs out with no reply, the text "no reply" comes back, which no real answer
  // equals.
  return answer.value_or(nlohmann::json("no reply"));
}

}  // namespace merbit::testing
