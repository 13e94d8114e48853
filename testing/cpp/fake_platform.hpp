#pragma once
// A recording desktop for scenario tests of AppUI: it records what the app
// shows, loads and evaluates, lets the test answer alerts and panels and
// drives the main queue on the test's own thread. Background work runs on
// real threads, so real office processes take part.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/recovery/second_open_socket.hpp"
#include "app/util/user_defaults.hpp"

namespace merbit::testing {

class FakeDispatch : public Dispatch {
 public:
  FakeDispatch() : mainThread_(std::this_thread::get_id()) {}
  ~FakeDispatch() override;
  bool onMain() const override { return std::this_thread::get_id() == mainThread_; }
  void main(Task task) override { mainAfter(0, std::move(task)); }
  void mainAfter(double seconds, Task task) override;
  void background(Task task) override;

  // Runs main-queue tasks as they come due until the condition holds (checked
  // after each task) or the seconds pass; whether it held. The default bound
  // only ends a hang: a real office takes many seconds to start beside other
  // heavy tests under the sanitizers.
  bool runUntil(const std::function<bool()>& condition, double seconds = 120);
  // Runs whatever is due now and whatever that queues, for a short while.
  void settle(double seconds = 0.2);
  // Main-queue tasks waiting to run, due or not. Only the test's thread runs
  // them, so one queued from another thread stays until the test lets it run.
  size_t queued();

 private:
  using Clock = std::chrono::steady_clock;
  std::thread::id mainThread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Task> due_;
  std::vector<std::thread> workers_;
};

struct WebEvent {
  enum Kind { load, html, reload, evaluate } kind;
  std::string text;
  // When the app asked for it, so a test can check what came no sooner than a limit.
  std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class FakeWebView : public WebView {
 public:
  void load(const std::string& url) override;
  void loadHtml(const std::string& html) override;
  std::optional<std::string> currentUrl() const override;
  void reload() override;
  void evaluate(const std::string& script) override;
  void evaluateIsTrue(const std::string& script, std::function<void(bool)> done) override;

  std::vector<WebEvent> events() const;
  std::optional<WebEvent> last() const;
  // What the page's hand-over hook answers.
  bool hookAnswer = false;
  Dispatch* dispatch = nullptr;

 private:
  mutable std::mutex lock_;
  std::vector<WebEvent> events_;
  std::optional<std::string> current_;
};

struct FakeWindow : Window {
  void bringToFront() override {
    shown = true;
    ++fronted;
  }
  void bringToFrontFor(const std::string& activationToken) override {
    tokens.push_back(activationToken);
    bringToFront();
  }
  void hide() override { shown = false; }
  void minimize() override { ++minimized; }
  bool visible() const override { return shown; }
  bool shown = false;
  int fronted = 0;
  int minimized = 0;
  // The activation tokens of the requests that brought it forward.
  std::vector<std::string> tokens;
};

struct FakeMenus : Menus {
  void setPreviousItemVisible(bool visible) override { previousVisible = visible; }
  bool previousVisible = true;
};

struct FakeStatusItem : StatusItem {
  void show(bool checked) override {
    present = true;
    keepRunningChecked = checked;
  }
  void remove() override { present = false; }
  bool onPanel() const override { return panelShowsItems; }
  bool present = false;
  bool panelShowsItems = true;
  bool keepRunningChecked = false;
};

struct FakeAlerts : Alerts {
  int runModal(const AlertSpec& alert) override;
  void sheet(const AlertSpec& alert, std::function<void(int)> answer) override;
  std::vector<AlertSpec> shown;
  std::deque<int> answers;       // the button each next alert gets; 1 when empty
  std::function<void()> onShow;  // runs while an alert is up, as a modal loop would
  Dispatch* dispatch = nullptr;
};

struct FakePanels : Panels {
  void open(const OpenPanelSpec& spec,
            std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void save(const SavePanelSpec& spec,
            std::function<void(std::optional<std::string>)> done) override;
  std::vector<OpenPanelSpec> opened;
  std::vector<SavePanelSpec> saved;
  std::deque<std::optional<std::vector<std::string>>> openAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  Dispatch* dispatch = nullptr;
};

struct FakeWorkspace : Workspace {
  bool openUrl(const std::string& url) override {
    opened.push_back(url);
    return openSucceeds;
  }
  void revealFile(const std::string& path) override { revealed.push_back(path); }
  void openFolder(const std::string& path) override { folders.push_back(path); }
  std::vector<std::string> opened, revealed, folders;
  bool openSucceeds = true;
};

struct FakeLoginItem : LoginItem {
  bool enabled() const override { return on; }
  bool present() const override { return on || rewritten; }
  void registerItem() override;
  void unregisterItem() override;
  bool on = false;
  bool refuse = false;     // register throws
  bool rewritten = false;  // an item of the app is there but does not start this copy
  int registers = 0, unregisters = 0;
};

struct FakeApplication : Application {
  void terminate() override { ++terminations; }
  void activate() override { ++activations; }
  void activateProcess(pid_t pid) override { activatedPids.push_back(pid); }
  int terminations = 0, activations = 0;
  std::vector<pid_t> activatedPids;
};

struct FakeNotifications : Notifications {
  bool available() const override { return serviceThere; }
  void post(const std::string& tag, const std::string& title,
            const std::optional<std::string>& body,
            std::function<void(std::optional<std::string>)> done) override;
  void authorization(std::function<void(NotifyAuthorization)> done) override;
  void requestAuthorization(std::function<void(std::optional<std::string>)> done) override;
  struct Posted {
    std::string tag, title;
    std::optional<std::string> body;
  };
  std::vector<Posted> posted;
  NotifyAuthorization state = NotifyAuthorization::notDetermined;
  NotifyAuthorization afterRequest = NotifyAuthorization::granted;
  int requests = 0;
  bool serviceThere = true;
};

// One of each, wired into a Platform.
struct FakeDesktop {
  explicit FakeDesktop(const std::string& defaultsFile);
  Platform platform(bool withNotifications = true);

  FakeDispatch dispatch;
  FakeApplication app;
  FakeWindow window;
  FakeWebView web;
  FakeMenus menus;
  FakeStatusItem statusItem;
  FakeAlerts alerts;
  FakePanels panels;
  FakeWorkspace workspace;
  FakeLoginItem loginItem;
  SecondOpenSocket secondOpen;
  UserDefaults defaults;
  FakeNotifications notifications;
};

}  // namespace merbit::testing
