#include "app/platform/linux/page_view.hpp"

#include <algorithm>
#include <cstring>

#include "app/platform/linux/bridge_scripts.hpp"
#include "app/util/json_text.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

std::optional<std::string> requestUri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

// Sets an engine feature; answers whether the engine has it.
bool setFeature(WebKitSettings* settings, const char* name, bool on) {
  bool found = false;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (std::strcmp(webkit_feature_get_identifier(feature), name) == 0) {
      webkit_settings_set_feature_enabled(settings, feature, on);
      found = true;
    }
  }
  webkit_feature_list_unref(features);
  return found;
}

// How many announced or frame-allowed URLs are remembered: enough for the
// navigations in flight at once, bounded against a page that announces
// without end.
constexpr std::size_t kRemembered = 32;

void remember(std::vector<std::string>& list, std::string url) {
  if (list.size() >= kRemembered) list.erase(list.begin());
  list.push_back(std::move(url));
}

// Takes the URL out of the list; answers whether it was there.
bool take(std::vector<std::string>& list, const std::string& url) {
  const auto before = list.size();
  list.erase(std::remove(list.begin(), list.end(), url), list.end());
  return list.size() != before;
}

void addScript(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// One bridge reply: sent at most once; a reply the app never gives is
// released, and the engine then answers the page itself.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(retain(context)) {}
  ~PendingReply() {
    if (reply_) webkit_script_message_reply_unref(reply_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const nlohmann::json& body) {
    if (!reply_) return;
    // Replies are made valid UTF-8 where they are built; a text that still
    // is not must not end the app from inside an engine callback.
    const std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto result = adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, result.get());
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// One text item of the relay's array; none for anything else.
std::optional<std::string> textAt(JSCValue* list, guint index) {
  const auto item = adopt(jsc_value_object_get_property_at_index(list, index));
  if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
  const GCharPtr text(jsc_value_to_string(item.get()));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

PageView::PageView(PageEvents events)
    : events_(std::move(events)),
      context_(webkit_web_context_new_ephemeral()),
      content_(webkit_user_content_manager_new()) {
  const auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
  // Preconnecting to a link's host would reach the network before any
  // navigation decision; the app decides first.
  setFeature(settings.get(), "LinkPreconnect", false);
  // The engine tells the policy hook neither the target frame of a
  // navigation nor anything that differs between frames (type, gesture,
  // frame name and headers are the same). The top document's navigation
  // object sees its own navigations before they are decided, and only those.
  navigationApi_ = setFeature(settings.get(), "NavigationAPI", true);

  addScript(content_.get(), kInShellScript, nullptr);
  addScript(content_.get(), kPageBridgeScript, nullptr);
  addScript(content_.get(), kRelayScript, kBridgeWorld);
  addScript(content_.get(), kMainNavigationScript, kBridgeWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_.get(), kMainNavigationHandler, kBridgeWorld);
  g_signal_connect(content_.get(),
                   (std::string("script-message-received::") + kMainNavigationHandler).c_str(),
                   G_CALLBACK(onMainNavigation), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), kBridgeHandler, kBridgeWorld);
  g_signal_connect(content_.get(),
                   (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(onMessage), this);

  // The view is a floating widget: the window's box takes another reference,
  // this one is ours.
  view_ = adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                   content_.get(), "settings", settings.get(), "default-content-security-policy",
                   kContentSecurityPolicy, nullptr))));
  loads_ = std::make_shared<Loads>(Loads{view_.get()});

  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(onDecide), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(onCreate), this);
  g_signal_connect(view_.get(), "run-file-chooser", G_CALLBACK(onFileChooser), this);
  g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(onTerminated), this);
  g_signal_connect(view_.get(), "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(context_.get(), "download-started", G_CALLBACK(onDownload), this);
}

PageView::~PageView() {
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler_in_world(
      content_.get(), kMainNavigationHandler, kBridgeWorld);
  g_signal_handlers_disconnect_by_data(context_.get(), this);
}

void PageView::load(const std::string& url) {
  remember(announced_, url);
  webkit_web_view_load_request(view_.get(), adopt(webkit_uri_request_new(url.c_str())).get());
  // WebKitGTK has no time-out per request: a load that has not committed
  // after the time-out is stopped, as a timed-out request would be.
  const unsigned turn = ++loads_->turn;
  loads_->committed = false;
  struct Timer {
    std::weak_ptr<Loads> loads;
    unsigned turn;
  };
  g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kLoadTimeout),
      [](gpointer data) -> gboolean {
        auto* timer = static_cast<Timer*>(data);
        auto loads = timer->loads.lock();
        if (loads && loads->turn == timer->turn && !loads->committed) {
          webkit_web_view_stop_loading(loads->view);
        }
        return G_SOURCE_REMOVE;
      },
      release(std::make_unique<Timer>(Timer{loads_, turn})),
      [](gpointer data) { reclaim<Timer>(data); });
}

void PageView::loadHtml(const std::string& html) {
  remember(announced_, "about:blank");
  ++loads_->turn;
  webkit_web_view_load_html(view_.get(), html.c_str(), nullptr);
}

std::optional<std::string> PageView::currentUrl() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  if (!uri || !*uri) return std::nullopt;
  return std::string(uri);
}

void PageView::reload() {
  webkit_web_view_reload(view_.get());
}

void PageView::evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void PageView::evaluateIsTrue(const std::string& script, std::function<void(bool)> done) {
  using Done = std::function<void(bool)>;
  webkit_web_view_evaluate_javascript(
      view_.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto answer = reclaim<Done>(data);
        GError* error = nullptr;
        const auto value = adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
        const GErrorPtr failed(error);
        (*answer)(value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get()));
      },
      release(std::make_unique<Done>(std::move(done))));
}

void PageView::Drawn::run() {
  auto now = std::move(waiting);
  waiting.clear();
  for (auto& then : now) then();
}

void PageView::afterDrawn(std::function<void()> then) {
  drawn_->waiting.push_back(std::move(then));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, drawnWaitMs_,
      [](gpointer data) -> gboolean {
        if (auto drawn = static_cast<std::weak_ptr<Drawn>*>(data)->lock()) drawn->run();
        return G_SOURCE_REMOVE;
      },
      release(std::make_unique<std::weak_ptr<Drawn>>(drawn_)),
      [](gpointer data) { reclaim<std::weak_ptr<Drawn>>(data); });
}

// The paint that follows a finished load shows that page in the window.
void PageView::hookNextPaint() {
  if (drawn_->waiting.empty() || drawn_->hooked) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
  GdkFrameClock* clock = gtk_widget_is_toplevel(top) ? gtk_widget_get_frame_clock(top) : nullptr;
  if (!clock) return;  // not shown yet: the bound runs the waiting
  struct Hook {
    std::weak_ptr<Drawn> drawn;
    gulong handler = 0;
  };
  auto* hook = static_cast<Hook*>(release(std::make_unique<Hook>(Hook{drawn_})));
  drawn_->hooked = true;
  hook->handler = g_signal_connect_data(
      clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* self, gpointer data) {
        auto* h = static_cast<Hook*>(data);
        auto drawn = h->drawn.lock();
        g_signal_handler_disconnect(self, h->handler);  // frees h
        if (!drawn) return;
        drawn->hooked = false;
        drawn->run();
      }),
      hook, [](gpointer data, GClosure*) { reclaim<Hook>(data); }, GConnectFlags(0));
  gtk_widget_queue_draw(top);
}

void PageView::editingCommand(const char* command) {
  webkit_web_view_execute_editing_command(view_.get(), command);
}

gboolean PageView::onDecide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const auto url = requestUri(webkit_navigation_action_get_request(action));
      const bool mainFrame =
          self->targetsMainFrame(url, webkit_navigation_action_get_navigation_type(action));
      const bool allow = self->events_.navigate && self->events_.navigate(url, mainFrame, false);
      if (allow && !mainFrame && url) remember(self->frameLoads_, *url);
      allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // The "create" hook answers for new windows.
      webkit_policy_decision_use(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
      // A response the view cannot show would become a download: the app
      // never saves one itself; it hands it to the page or the desktop.
      if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
          self->events_.navigate) {
        self->events_.navigate(requestUri(webkit_response_policy_decision_get_request(response)),
                               true, true);
      }
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

GtkWidget* PageView::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (self->events_.newWindow) {
    self->events_.newWindow(requestUri(webkit_navigation_action_get_request(action)));
  }
  return nullptr;
}

gboolean PageView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  auto held = retain(request);
  if (!self->events_.openPanel) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  self->events_.openPanel(
      multiple, [held = std::shared_ptr<WebKitFileChooserRequest>(held.release(), GObjectUnref())](
                    std::optional<std::vector<std::string>> paths) {
        if (!paths || paths->empty()) {
          webkit_file_chooser_request_cancel(held.get());
          return;
        }
        std::vector<const gchar*> files;
        for (const auto& path : *paths) files.push_back(path.c_str());
        files.push_back(nullptr);
        webkit_file_chooser_request_select_files(held.get(), files.data());
      });
  return TRUE;
}

void PageView::onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  auto* self = static_cast<PageView*>(data);
  // A process the app ended on purpose is no crash.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (self->events_.processTerminated) self->events_.processTerminated();
}

void PageView::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) self->loads_->committed = true;
  // A load let through as a sub-frame's that starts in the main frame after
  // all (a top navigation the top document did not start, such as one from
  // a data: frame) is stopped and asked about as the main frame's.
  if (event == WEBKIT_LOAD_STARTED) {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri && take(self->frameLoads_, uri)) {
      webkit_web_view_stop_loading(view);
      if (self->events_.navigate) self->events_.navigate(std::string(uri), true, false);
    }
  }
  if (event == WEBKIT_LOAD_FINISHED) self->hookNextPaint();
  if (event == WEBKIT_LOAD_FINISHED && self->events_.loaded) {
    const char* uri = webkit_web_view_get_uri(view);
    self->events_.loaded(uri ? uri : "");
  }
}

gboolean PageView::onMessage(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // The relay posts [the sending document's URL, the body's JSON text]. The
  // sender is that document, not the view's current URL: the app's own load
  // moves the view's URL at once, while the page it replaces can still post
  // and would be taken for the page being loaded. A message from a document
  // being replaced is not refused for that: its rights are those of its own
  // URL, checked against the current office for every message, and the
  // view's URL follows a navigation by its own path, so comparing the two
  // would refuse the office's own messages by timing.
  std::optional<std::string> sender;
  std::optional<std::string> text;
  if (jsc_value_is_array(value)) {
    sender = textAt(value, 0);
    text = textAt(value, 1);
  }
  if (sender && sender->empty()) sender.reset();
  // A page is hostile like any file: the one nesting limit applies.
  const nlohmann::json body = text ? parseJson(*text).value_or(nullptr) : nullptr;
  if (!self->events_.message) {
    pending->send(nlohmann::json{{"path", nullptr}});
    return TRUE;
  }
  self->events_.message(sender, body,
                        [pending](const nlohmann::json& answer) { pending->send(answer); });
  return TRUE;
}

void PageView::onDownload(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* self = static_cast<PageView*>(data);
  const auto url = requestUri(webkit_download_get_request(download));
  webkit_download_cancel(download);
  if (self->events_.navigate) self->events_.navigate(url, true, true);
}

bool PageView::targetsMainFrame(const std::optional<std::string>& url, WebKitNavigationType type) {
  // Without the navigation object nothing is announced: every navigation is
  // then taken as the main frame's, which keeps raw files out of the window.
  if (!navigationApi_ || !url) return true;
  if (take(announced_, *url)) {
    take(frameLoads_, *url);
    return true;
  }
  // Reloads and history moves are the window's own.
  return type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
}

void PageView::onMainNavigation(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer data) {
  auto* self = static_cast<PageView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  remember(self->announced_, text.get());
}

}  // namespace merbit
