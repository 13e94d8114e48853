#pragma once
// The application's delegate: owner of the window's content, the current
// office server, and every decision about what the user sees.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/platform.hpp"
#include "app/server/note_page.hpp"
#include "app/server/restart_rule.hpp"
#include "app/server/server_path.hpp"
#include "app/util/child_process.hpp"
#include "app/util/process_values.hpp"
#include "app/util/url.hpp"
#include "nlohmann/json.hpp"

namespace merbit {

class OfficeServer;

// The waits the app uses; tests shorten them, users cannot.
struct AppTimings {
  double restartWait = 10;
  double firstReady = 120;
  double laterReady = 60;
  double handOverLimit = 30;
  double setupLogLimit = 60;
  double upgradeReasonWait = 2;
  double pickChildLimit = 20;
  // How long a second copy keeps trying to reach a running copy that holds
  // the lock but does not listen yet (it may be starting).
  double secondOpenLimit = 2;
};

// One navigation the web view asks about.
struct NavigationAction {
  std::optional<std::string> url;
  bool mainFrame = true;
  bool download = false;
};

enum class Decision { allow, cancel };

// One message of the page bridge.
struct BridgeMessage {
  bool mainFrame = true;
  std::optional<std::string> senderUrl;
  nlohmann::json body;
};

using Reply = std::function<void(nlohmann::json)>;

class AppUI : public std::enable_shared_from_this<AppUI> {
 public:
  using PathSource = std::function<ServerPath()>;
  // pathSource gives the office's PATH; serverPath(values) unless a test says.
  AppUI(const ProcessValues& values, Platform platform, AppTimings timings = {},
        PathSource pathSource = {});
  ~AppUI();

  // Application events.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  bool applicationShouldTerminateAfterLastWindowClosed() const { return !keepRunning_; }
  bool applicationShouldTerminate();
  void applicationWillTerminate();

  // Start sequence.
  void startServer(std::optional<std::string> note);
  void startAgain();
  void show(const NoteText& note, const std::optional<std::string>& line = std::nullopt,
            const std::optional<std::string>& problem = std::nullopt);
  void openWindow();

  // Window, menus and status item.
  void showStatusItem(bool on);
  void menuNeedsUpdate();
  void openSettings();
  void openTellMerbit();
  void showLog();
  void reloadPage();
  void webContentProcessTerminated();

  // Navigation policy.
  Decision decidePolicy(const NavigationAction& action);
  void createWebView(const std::optional<std::string>& url);
  void runOpenPanel(bool multiple,
                    std::function<void(std::optional<std::vector<std::string>>)> done);

  // Page bridge.
  void receive(const BridgeMessage& message, Reply reply);

  // Picks, looks, notifications.
  void pickFolder(bool startInDownloads,
                  std::function<void(std::optional<std::string>, std::optional<std::string>)> done);
  void pickPaths(std::function<void(nlohmann::json picks, nlohmann::json refused)> done);
  void saveLook(const std::string& name, const std::string& text,
                std::function<void(std::optional<std::string>)> done);
  void postNotification(const std::string& title, const std::optional<std::string>& body,
                        const std::string& tag, std::function<void(bool)> done);
  void notifyPermission(bool ask, std::function<void(std::optional<std::string>)> done);
  void notificationClicked(const std::string& tag);

  // Keep running.
  std::string setKeepRunning(bool on);
  void toggleKeepRunning();
  // The user closed the window.
  void windowClosed();

  // Recovery.
  std::optional<std::string> previousVersion() const;
  void openPreviousVersion();
  void handOver(const std::string& url);
  bool isHandOverPage(const std::string& url) const;
  void startOfficeAgain();
  void confirmStartFresh();
  void startFresh();
  void saveSetupLogAndShow(std::function<void(std::optional<std::string>)> done);
  void secondOpen(const std::string& activationToken);
  // Asks the copy holding the lock to come forward; false when none answered.
  bool handOverToRunningCopy();

  // What tests and the desktop read back.
  bool keepRunning() const { return keepRunning_; }
  bool handingOver() const { return handingOver_; }
  std::optional<int> handOverFrom() const { return handOverFrom_; }
  const NoteText& stoppedNote() const { return stoppedNote_; }
  std::shared_ptr<OfficeServer> currentServer() const { return server_; }

 private:
  void failedStart(const std::string& words, const NoteText& giveUp);
  void startFailed(const std::exception_ptr& error, const std::optional<std::string>& note);
  void openPage(const std::shared_ptr<OfficeServer>& started, const Url& link);
  void serverExited(const std::weak_ptr<OfficeServer>& which, ExitStatus status, bool live,
                    int port);
  void serverUpgrading(const std::weak_ptr<OfficeServer>& which);
  // Takes the app lock on the office home made by start fresh; false when
  // another copy got there first and this one quits.
  bool guardNewHome();
  bool isOffice(const std::string& url) const;
  bool currentUrlIsOffice() const;
  void handFileToPage(const std::string& url, bool download);
  void openExternally(const std::string& url);
  void reportKeepRunning(const std::shared_ptr<OfficeServer>& to, bool on, const char* where,
                         const std::optional<std::string>& loginItem);
  bool serveAccess(const std::string& type, const nlohmann::json& body, const Reply& reply);
  void keepAccessWord(const std::string& row, const std::string& word);
  void keepWindowReachable();
  void log(const std::string& text) const;
  bool turkish() const;
  void terminate();

  // Members in the order the app's design gives them.
  const ProcessValues& values_;
  Platform platform_;
  AppTimings timings_;
  PathSource pathSource_;
  std::shared_ptr<OfficeServer> server_;
  RestartRule restartRule_;
  long long restartTurn_ = 0;
  NoteText stoppedNote_ = NoteText::of(NoteText::Kind::stopped);
  bool savingLog_ = false;
  bool handingOver_ = false;
  std::optional<int> handOverFrom_;
  bool restarting_ = false;
  bool quittingForPrevious_ = false;
  bool keepRunning_ = false;
  bool toldNoStatusArea_ = false;
};

}  // namespace merbit
