/*
 * Plays the StatusNotifierWatcher that a panel would run. An object at /StatusNotifierWatcher
 * handles registration calls and property reads, and the constructor then requests the watcher's
 * well-known name asynchronously. Each registered item is announced with
 * StatusNotifierItemRegistered, appended to items and passed to onItem. The host flag and its
 * signals are driven by the test through setHost. The watcher is the user data of every callback,
 * so it must stay in place while registered, and copying it is deleted.
 */
#include "fake_status_watcher.hpp"

namespace merbit::testing {
namespace {

constexpr const char* kName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

const char* kInterface =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "<signal name='StatusNotifierHostUnregistered'/>"
    "</interface></node>";

// Serves both methods; RegisterStatusNotifierHost gets an empty reply and changes nothing.
void call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
          const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
          gpointer data) {
  auto* self = static_cast<FakeStatusWatcher*>(data);
  const gchar* name = nullptr;
  g_variant_get(parameters, "(&s)", &name);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    // An item names its object path, or its bus name; either way the
    // sender's bus name makes it whole.
    const std::string item = name[0] == '/' ? std::string(sender) + name : std::string(name);
    // For example, sender ":1.42" registering "/StatusNotifierItem" is recorded as
    // ":1.42/StatusNotifierItem". The signal is emitted before the item is stored and onItem runs.
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kName, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item.c_str()), nullptr);
    self->registered(item);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Answers the host flag and a fixed protocol version of 0. Every other property name, in practice
// RegisteredStatusNotifierItems, gets the items list in registration order.
GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                   GError**, gpointer data) {
  auto* self = static_cast<FakeStatusWatcher*>(data);
  const std::string which = name;
  if (which == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(self->host);
  if (which == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : self->items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

}  // namespace

FakeStatusWatcher::FakeStatusWatcher(bool hostThere, std::function<void(const std::string&)> onItem)
    : host(hostThere), onItem_(std::move(onItem)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  info_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {call, property, nullptr, {}};
  object_ = g_dbus_connection_register_object(bus_, kPath, info_->interfaces[0], &vtable, this,
                                              nullptr, nullptr);
  // No lost-name handler is passed, so once owned_ becomes true it stays true.
  owner_ = g_bus_own_name_on_connection(
      bus_, kName, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeStatusWatcher*>(data)->owned_ = true;
      },
      nullptr, this, nullptr);
}

FakeStatusWatcher::~FakeStatusWatcher() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(bus_, object_);
  g_dbus_node_info_unref(info_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void FakeStatusWatcher::registered(const std::string& item) {
  items.push_back(item);
  if (onItem_) onItem_(item);
}

void FakeStatusWatcher::setHost(bool hostThere) {
  host = hostThere;
  g_dbus_connection_emit_signal(
      bus_, nullptr, kPath, kName,
      hostThere ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
      nullptr);
  // Flushing sends the signal before setHost returns, so the test's next step sees the host change
  // already on the bus.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
}

}  // namespace merbit::testing
