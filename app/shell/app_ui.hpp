#pragma once
// The application's delegate: the desktop's entry points. It owns the
// window's note and composes the parts that do the work: the office
// supervisor, keep running, picks and looks, notifications, recovery
// actions, access requests and the page bridge.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/platform.hpp"
#include "app/server/note_page.hpp"
#include "app/server/server_path.hpp"
#include "app/shell/app_timings.hpp"
#include "app/shell/page_bridge.hpp"
#include "app/util/process_values.hpp"
#include "app/util/url.hpp"

namespace merbit {

class OfficeServer;

// One navigation the web view asks about.
struct NavigationAction {
  std::optional<std::string> url;
  bool mainFrame = true;
  bool download = false;
};

enum class Decision { allow, cancel };

class AppUI : public std::enable_shared_from_this<AppUI> {
  // Only make() builds an AppUI: its parts hold it weakly.
  struct Made {
    explicit Made() = default;
  };

 public:
  using PathSource = std::function<ServerPath()>;
  // pathSource gives the office's PATH; serverPath(values) unless a test says.
  static std::shared_ptr<AppUI> make(const ProcessValues& values, Platform platform,
                                     AppTimings timings = {}, PathSource pathSource = {});
  AppUI(Made, const ProcessValues& values, Platform platform, AppTimings timings);
  ~AppUI();

  // Application events.
  void applicationDidFinishLaunching();
  bool applicationShouldHandleReopen(bool hasVisibleWindows);
  bool applicationShouldTerminateAfterLastWindowClosed() const;
  bool applicationShouldTerminate();
  void applicationWillTerminate();

  // The note and the window.
  void startAgain();
  void show(const NoteText& note, const std::optional<std::string>& line = std::nullopt,
            const std::optional<std::string>& problem = std::nullopt);
  void openWindow();

  // Window, menus and status item.
  void menuNeedsUpdate();
  void openSettings();
  void openTellMerbit();
  void showLog();
  void reloadPage();
  void webContentProcessTerminated();
  void openPreviousVersion();
  void confirmStartFresh();
  std::string setKeepRunning(bool on);
  void toggleKeepRunning();
  // The user closed the window.
  void windowClosed();

  // Navigation policy.
  Decision decidePolicy(const NavigationAction& action);
  void createWebView(const std::optional<std::string>& url);
  void runOpenPanel(bool multiple,
                    std::function<void(std::optional<std::vector<std::string>>)> done);

  // Page bridge, notifications and second opens.
  void receive(const BridgeMessage& message, Reply reply);
  void notificationClicked(const std::string& tag);
  void secondOpen(const std::string& activationToken);
  bool isHandOverPage(const std::string& url) const;

  // What tests and the desktop read back.
  bool keepRunning() const;
  bool handingOver() const;
  std::optional<int> handOverFrom() const;
  const NoteText& stoppedNote() const { return stoppedNote_; }
  std::shared_ptr<OfficeServer> currentServer() const;

 private:
  // The office supervisor's events.
  void showProgress(NoteText::Kind kind);
  void pageReady(const Url& link, std::optional<bool> keepRunning, bool handOver);

  void handOver(const std::string& url);
  void startOfficeAgain();
  // Asks the copy holding the lock to come forward; false when none answered.
  bool handOverToRunningCopy();
  void warnSecondOpenUnreachable();
  bool currentUrlIsOffice() const;
  void handFileToPage(const std::string& url, bool download);
  void openExternally(const std::string& url);
  void saveSetupLogFromNote();
  void log(const std::string& text) const;
  bool turkish() const;
  void terminate();

  const ProcessValues& values_;
  Platform platform_;
  AppTimings timings_;
  std::shared_ptr<OfficeSupervisor> office_;
  std::shared_ptr<KeepRunning> keepRunning_;
  std::shared_ptr<Picks> picks_;
  std::shared_ptr<PageNotifications> notifications_;
  std::shared_ptr<RecoveryActions> recovery_;
  std::shared_ptr<AccessRequests> access_;
  NoteText stoppedNote_ = NoteText::of(NoteText::Kind::stopped);
};

}  // namespace merbit
