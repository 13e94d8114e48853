#include "app/platform/linux/status_host_watch.hpp"

#include <string>

#include "app/platform/linux/bus_name_owner.hpp"
#include "common/glib_ptr.hpp"

namespace merbit {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace

struct StatusHostWatch::State {
  GObjectPtr<GDBusConnection> bus;
  std::function<void(bool)> changed;
  guint watch = 0;
  guint registered = 0;
  guint unregistered = 0;
  // The watcher's unique name; empty while there is none. Any program on the
  // bus can send signals with the watcher's interface and path, so only
  // those from this name count.
  std::string watcher;
  bool host = false;
  // Bumped when the watcher goes, so a late answer about the old one is
  // ignored.
  unsigned turn = 0;

  bool there() const { return !watcher.empty() && host; }
  bool fromWatcher(const gchar* sender) const { return sentByOwner(watcher, sender); }
  void set(std::string watcherName, bool hostThere) {
    const bool before = there();
    watcher = std::move(watcherName);
    host = hostThere;
    if (before != there() && changed) changed(there());
  }
};

namespace {

using Weak = std::weak_ptr<StatusHostWatch::State>;

gpointer weakOf(const std::shared_ptr<StatusHostWatch::State>& state) {
  return release(std::make_unique<Weak>(state));
}
void dropWeak(gpointer data) {
  reclaim<Weak>(data);
}

// Reads IsStatusNotifierHostRegistered of the watcher now on the bus.
void askHost(const std::shared_ptr<StatusHostWatch::State>& state) {
  struct Ask {
    Weak state;
    unsigned turn;
  };
  g_dbus_connection_call(
      state->bus.get(), kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto ask = reclaim<Ask>(data);
        GVariant* answer =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        auto alive = ask->state.lock();
        bool host = false;
        if (answer) {
          GVariant* value = nullptr;
          g_variant_get(answer, "(v)", &value);
          host =
              g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
          g_variant_unref(value);
          g_variant_unref(answer);
        }
        // A watcher that cannot say has no host we can count on.
        if (alive && alive->turn == ask->turn && !alive->watcher.empty()) {
          alive->set(alive->watcher, host);
        }
      },
      release(std::make_unique<Ask>(Ask{state, state->turn})));
}

guint subscribe(GDBusConnection* bus, const char* signal,
                const std::shared_ptr<StatusHostWatch::State>& state, bool host) {
  using Handler = void (*)(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant*, gpointer);
  const Handler registered = [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                const gchar*, GVariant*, gpointer data) {
    if (auto s = static_cast<Weak*>(data)->lock(); s && s->fromWatcher(sender)) {
      s->set(s->watcher, true);
    }
  };
  const Handler unregistered = [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar*, GVariant*, gpointer data) {
    // Another host may remain: ask rather than assume.
    if (auto s = static_cast<Weak*>(data)->lock(); s && s->fromWatcher(sender)) askHost(s);
  };
  // The sender is checked in the handlers, not named here: older GDBus
  // leaves a well-known sender to the bus's match rule, and a wider rule of
  // anyone else on this shared connection lets every sender's signal in.
  return g_dbus_connection_signal_subscribe(
      bus, nullptr, kWatcher, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      host ? registered : unregistered, weakOf(state), dropWeak);
}

}  // namespace

StatusHostWatch::StatusHostWatch(std::function<void(bool)> changed)
    : state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
  GError* error = nullptr;
  state_->bus = adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  const GErrorPtr failed(error);
  if (!state_->bus) return;
  GDBusConnection* bus = state_->bus.get();
  state_->registered = subscribe(bus, "StatusNotifierHostRegistered", state_, true);
  state_->unregistered = subscribe(bus, "StatusNotifierHostUnregistered", state_, false);
  // Asked now, not left to the watch's first answer, so the watcher's
  // signals count from the start.
  state_->watcher = busNameOwner(bus, kWatcher);
  if (!state_->watcher.empty()) askHost(state_);
  state_->watch = g_bus_watch_name_on_connection_with_closures(
      bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      g_cclosure_new(
          G_CALLBACK(+[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
            auto state = static_cast<Weak*>(data)->lock();
            // The watcher found at the start is asked already.
            if (!state || state->watcher == owner) return;
            ++state->turn;
            state->set(owner, false);
            askHost(state);
          }),
          weakOf(state_), [](gpointer data, GClosure*) { dropWeak(data); }),
      g_cclosure_new(G_CALLBACK(+[](GDBusConnection*, const gchar*, gpointer data) {
                       auto state = static_cast<Weak*>(data)->lock();
                       if (!state) return;
                       ++state->turn;
                       state->set({}, false);
                     }),
                     weakOf(state_), [](gpointer data, GClosure*) { dropWeak(data); }));
}

StatusHostWatch::~StatusHostWatch() {
  if (!state_->bus) return;
  g_bus_unwatch_name(state_->watch);
  g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->registered);
  g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->unregistered);
}

bool StatusHostWatch::hostThere() const {
  return state_->there();
}

}  // namespace merbit
