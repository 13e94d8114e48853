#pragma once
// The web view that fills the window: an ephemeral WebKitGTK view with the
// bridge, the in-shell flag and the navigation hooks the app decides on.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/web_view.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {

using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

// What the view asks the app. Sub-frame loads of other origins are refused
// inside the engine by the content security policy; the navigations that
// reach the view's policy hook say whether they target the main frame.
struct PageEvents {
  // True to let the navigation happen in the view.
  std::function<bool(const std::optional<std::string>& url, bool mainFrame, bool download)>
      navigate;
  std::function<void(const std::optional<std::string>& url)> newWindow;
  std::function<void(bool multiple, PathsAnswer done)> openPanel;
  // A bridge message from the top frame: the sender is the URL of the top
  // document that posted it, which need not be the view's current one (a
  // document being replaced still runs); none when the relay did not say.
  std::function<void(const std::optional<std::string>& sender, const nlohmann::json& body,
                     std::function<void(const nlohmann::json&)> reply)>
      message;
  std::function<void()> processTerminated;
  // The main frame finished a load (for tests and the benchmark).
  std::function<void(const std::string& url)> loaded;
};

inline constexpr const char* kContentSecurityPolicy =
    "frame-src 'self' blob: data:; object-src 'none'";
inline constexpr double kLoadTimeout = 60;
// The longest afterDrawn waits for a paint (a window not shown, a slow
// machine).
inline constexpr unsigned kDrawnWaitMs = 600;

class PageView final : public WebView {
 public:
  explicit PageView(PageEvents events);
  ~PageView() override;
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  void load(const std::string& url) override;
  void loadHtml(const std::string& html) override;
  std::optional<std::string> currentUrl() const override;
  void reload() override;
  void evaluate(const std::string& script) override;
  void evaluateIsTrue(const std::string& script, std::function<void(bool)> done) override;
  // After the first paint of the window that follows the next finished
  // load, or after kDrawnWait.
  void afterDrawn(std::function<void()> then) override;
  void setDrawnWait(unsigned ms) { drawnWaitMs_ = ms; }

  void setOnLoaded(std::function<void(const std::string&)> loaded) {
    events_.loaded = std::move(loaded);
  }
  void editingCommand(const char* command);
  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  WebKitWebView* view() const { return view_.get(); }

 private:
  static gboolean onDecide(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                           gpointer self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                            gpointer self);
  static void onDownload(WebKitWebContext*, WebKitDownload*, gpointer self);
  static void onMainNavigation(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  bool targetsMainFrame(const std::optional<std::string>& url, WebKitNavigationType type);

  PageEvents events_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  GObjectPtr<WebKitWebView> view_;
  // The loads of the view, shared weakly with their time-out timers.
  struct Loads {
    WebKitWebView* view;
    unsigned turn = 0;
    bool committed = false;
  };
  std::shared_ptr<Loads> loads_;
  // Who waits for the next paint after a finished load; shared weakly with
  // the bound's timer and the paint hook.
  struct Drawn {
    std::vector<std::function<void()>> waiting;
    bool hooked = false;
    void run();
  };
  std::shared_ptr<Drawn> drawn_ = std::make_shared<Drawn>();
  unsigned drawnWaitMs_ = kDrawnWaitMs;
  void hookNextPaint();
  // Main-frame navigations announced before their decision: the app's own
  // loads and those the top document's navigation object reports. Anything
  // else that reaches the policy hook is a sub-frame's.
  std::vector<std::string> announced_;
  // URLs let through as sub-frame loads; one of them starting in the main
  // frame after all is stopped.
  std::vector<std::string> frameLoads_;
  bool navigationApi_ = false;
};

}  // namespace merbit
