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

#include "app/platform/linux/gobject_ptr.hpp"
#include "app/platform/web_view.hpp"

namespace merbit {

using PathsAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

// What the view asks the app. Every navigation that reaches the view's
// policy hook targets the main frame or is an office URL: sub-frame loads of
// any other URL are refused inside the engine by the content security policy.
struct PageEvents {
  // True to let the navigation happen in the view.
  std::function<bool(const std::optional<std::string>& url, bool download)> navigate;
  std::function<void(const std::optional<std::string>& url)> newWindow;
  std::function<void(bool multiple, PathsAnswer done)> openPanel;
  // A bridge message from the top frame: the sender is the main frame's URI.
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
};

}  // namespace merbit
