#include "app/platform/linux/desktop_notifications.hpp"

#include <cstring>

#include "app/platform/linux/bus_name_owner.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// Tokens are short (a compositor's serial, a startup id); anything longer is
// no token.
constexpr std::size_t kMaxToken = 4096;

// A service the bus starts on demand counts as there before it runs.
bool serviceActivatable(GDBusConnection* bus) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  if (!answer) {
    g_error_free(error);
    return false;
  }
  bool found = false;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(answer, "(as)", &names);
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (std::string(name) == kService) found = true;
  }
  g_variant_iter_free(names);
  g_variant_unref(answer);
  return found;
}

}  // namespace

struct DesktopNotifications::State {
  GObjectPtr<GDBusConnection> bus;
  Clicked clicked;
  std::map<std::string, guint32> idOfTag;
  std::map<guint32, std::string> tagOfId;
  // The token the service sent just before a click on one of ours; taken by
  // that click. At most one per shown notification.
  std::map<guint32, std::string> tokenOfId;
  guint subscription = 0;
  guint tokens = 0;
  guint watch = 0;
  // The unique name of the service we talk to; empty while there is none.
  // Any program on the bus can send a signal with the service's interface
  // and path, so only signals from this name count.
  std::string owner;
  bool activatable = false;
  // A service without "body-markup" shows the body as it comes; the others
  // read it as markup, so a plain text body is escaped for them.
  bool bodyIsMarkup = true;

  bool fromService(const gchar* sender) const { return sentByOwner(owner, sender); }
};

namespace {

void askCapabilities(const std::shared_ptr<DesktopNotifications::State>& state) {
  g_dbus_connection_call(
      state->bus.get(), kService, kPath, kService, "GetCapabilities", nullptr,
      G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto weak = reclaim<std::weak_ptr<DesktopNotifications::State>>(data);
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto alive = weak->lock();
        // No answer: the common case (markup) stands.
        if (!answer || !alive) {
          if (answer) g_variant_unref(answer);
          return;
        }
        bool markup = false;
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(answer, "(as)", &names);
        while (g_variant_iter_loop(names, "&s", &name)) {
          if (std::string(name) == "body-markup") markup = true;
        }
        g_variant_iter_free(names);
        g_variant_unref(answer);
        alive->bodyIsMarkup = markup;
      },
      release(std::make_unique<std::weak_ptr<DesktopNotifications::State>>(state)));
}

}  // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::connect(Clicked clicked) {
  GError* error = nullptr;
  auto bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_error_free(error);
    return nullptr;
  }
  return std::make_unique<DesktopNotifications>(bus.get(), std::move(clicked));
}

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, Clicked clicked)
    : state_(std::make_shared<State>()) {
  state_->bus = retain(bus);
  state_->clicked = std::move(clicked);
  // The subscription holds only a weak view of the state.
  gpointer weak = release(std::make_unique<std::weak_ptr<State>>(state_));
  // The sender is checked in the handlers, not named here: older GDBus
  // leaves a well-known sender to the bus's match rule, and a wider rule of
  // anyone else on this shared connection lets every sender's signal in.
  state_->subscription = g_dbus_connection_signal_subscribe(
      bus, nullptr, kService, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state || !state->fromService(sender) ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
          return;
        }
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        const auto tag = state->tagOfId.find(id);
        if (tag == state->tagOfId.end()) return;
        // A token belongs to the one action that follows it.
        std::string token;
        if (const auto sent = state->tokenOfId.find(id); sent != state->tokenOfId.end()) {
          token = std::move(sent->second);
          state->tokenOfId.erase(sent);
        }
        if (std::string(action) != "default") return;
        if (state->clicked) state->clicked(tag->second, token);
      },
      weak, [](gpointer data) { reclaim<std::weak_ptr<State>>(data); });
  // Services that speak the activation protocol send the token of a click
  // just before the action itself.
  state_->tokens = g_dbus_connection_signal_subscribe(
      bus, nullptr, kService, "ActivationToken", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state || !state->fromService(sender) ||
            !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
          return;
        }
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        // Only for a notification of ours, and of a sane size: the map stays
        // as small as the notifications shown.
        if (!state->tagOfId.contains(id) || std::strlen(token) > kMaxToken) return;
        state->tokenOfId[id] = token;
      },
      release(std::make_unique<std::weak_ptr<State>>(state_)),
      [](gpointer data) { reclaim<std::weak_ptr<State>>(data); });
  state_->activatable = serviceActivatable(bus);
  // Asked now, not left to the watch's first answer, so the service's
  // signals count from the start.
  state_->owner = busNameOwner(bus, kService);
  if (!state_->owner.empty()) askCapabilities(state_);
  // A service that starts (or restarts) later is found when its name appears.
  state_->watch = g_bus_watch_name_on_connection_with_closures(
      bus, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
      g_cclosure_new(
          G_CALLBACK(+[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
            auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
            if (!state || state->owner == owner) return;
            state->owner = owner;
            // A new service gives new ids: old tags no longer match.
            state->idOfTag.clear();
            state->tagOfId.clear();
            state->tokenOfId.clear();
            askCapabilities(state);
          }),
          release(std::make_unique<std::weak_ptr<State>>(state_)),
          [](gpointer data, GClosure*) { reclaim<std::weak_ptr<State>>(data); }),
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer data) {
                       auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
                       if (state) state->owner.clear();
                     }),
                     release(std::make_unique<std::weak_ptr<State>>(state_)),
                     [](gpointer data, GClosure*) { reclaim<std::weak_ptr<State>>(data); }));
}

bool DesktopNotifications::available() const {
  return !state_->owner.empty() || state_->activatable;
}

DesktopNotifications::~DesktopNotifications() {
  g_bus_unwatch_name(state_->watch);
  g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
  g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->tokens);
}

void DesktopNotifications::post(const std::string& tag, const std::string& title,
                                const std::optional<std::string>& body,
                                std::function<void(std::optional<std::string>)> done) {
  const auto known = state_->idOfTag.find(tag);
  const guint32 replaces = known == state_->idOfTag.end() ? 0 : known->second;
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "Open");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("net.merbit.app"));
  // The body is plain text; a service that reads markup must not take its
  // "<" and "&" for tags.
  const std::string text = body.value_or("");
  const GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  GVariant* arguments =
      g_variant_new("(susssasa{sv}i)", "Merbit", replaces, "merbit", title.c_str(),
                    state_->bodyIsMarkup ? escaped.get() : text.c_str(), &actions, &hints, -1);

  struct Call {
    std::weak_ptr<State> state;
    std::string tag;
    std::function<void(std::optional<std::string>)> done;
  };
  g_dbus_connection_call(
      state_->bus.get(), kService, kPath, kService, "Notify", arguments, G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto call = reclaim<Call>(data);
        GError* error = nullptr;
        GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!answer) {
          std::string message = error ? error->message : "the notification service did not answer";
          if (error) {
            g_dbus_error_strip_remote_error(error);
            message = error->message;
            g_error_free(error);
          }
          return call->done(message);
        }
        guint32 id = 0;
        g_variant_get(answer, "(u)", &id);
        g_variant_unref(answer);
        if (auto state = call->state.lock()) {
          const auto old = state->idOfTag.find(call->tag);
          if (old != state->idOfTag.end()) {
            state->tagOfId.erase(old->second);
            state->tokenOfId.erase(old->second);
          }
          state->idOfTag[call->tag] = id;
          state->tagOfId[id] = call->tag;
        }
        call->done(std::nullopt);
      },
      release(std::make_unique<Call>(Call{state_, tag, std::move(done)})));
}

void DesktopNotifications::authorization(std::function<void(NotifyAuthorization)> done) {
  done(NotifyAuthorization::granted);
}

void DesktopNotifications::requestAuthorization(
    std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

}  // namespace merbit
