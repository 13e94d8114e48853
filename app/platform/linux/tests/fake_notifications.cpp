/*
 * Stands in for the desktop notification service on the session bus. The constructor registers an
 * object that answers Notify and GetCapabilities, then asks for the service's well-known name
 * asynchronously. Each Notify is recorded in calls with an assigned id and then handed to the
 * optional onCall callback. GetCapabilities answers from the capabilities list and counts each
 * answer. click emits the signals a real service sends when a notification is clicked. Method
 * calls and name ownership arrive through the main context, so calls and owned() change only as
 * that context is iterated.
 */
#include "fake_notifications.hpp"

namespace merbit::testing {
namespace {

const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='ActivationToken'><arg type='u'/><arg type='s'/></signal>"
    "</interface></node>";

void notify(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeNotificationService*>(data);
  const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  GVariantIter *actions = nullptr, *hints = nullptr;
  gint32 timeout = 0;
  // The &s formats borrow strings from parameters instead of copying them, so they stay valid only
  // while parameters lives; the Call below copies them into std::string.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                &actions, &hints, &timeout);
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  // A nonzero replaces keeps that id. Otherwise ids count up from lastId: with the default 40, the
  // first new notification gets 41 and the next gets 42.
  const guint32 id = replaces ? replaces : ++self->lastId;
  self->calls.push_back({replaces, summary, body, id});
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
}

}  // namespace

FakeNotificationService::FakeNotificationService(std::function<void(const Call&)> onCall)
    : onCall_(std::move(onCall)) {
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  info_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  // The table is static because registration keeps its address past the constructor; the
  // capture-free lambda converts to the plain function pointer that GDBus expects.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection* c, const gchar* s, const gchar* p, const gchar* i, const gchar* m,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeNotificationService*>(data);
        if (std::string(m) == "GetCapabilities") {
          GVariantBuilder names;
          g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
          for (const auto& name : self->capabilities) {
            g_variant_builder_add(&names, "s", name.c_str());
          }
          ++self->capabilityAnswers;
          return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &names));
        }
        notify(c, s, p, i, m, parameters, invocation, data);
        // This runs after the reply has been queued, with the Call that notify has just appended.
        if (self->onCall_) self->onCall_(self->calls.back());
      },
      nullptr,
      nullptr,
      {}};
  object_ =
      g_dbus_connection_register_object(bus_, "/org/freedesktop/Notifications",
                                        info_->interfaces[0], &vtable, this, nullptr, nullptr);
  // The name is granted asynchronously, so owned_ becomes true only when the bus answers, and goes
  // back to false if the name is lost.
  owner_ = g_bus_own_name_on_connection(
      bus_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeNotificationService*>(data)->owned_ = true;
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        static_cast<FakeNotificationService*>(data)->owned_ = false;
      },
      this, nullptr);
}

FakeNotificationService::~FakeNotificationService() {
  g_bus_unown_name(owner_);
  g_dbus_connection_unregister_object(bus_, object_);
  g_dbus_node_info_unref(info_);
  // Flushing after unregistering sends whatever is still queued on the connection before this
  // object drops its reference.
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

void FakeNotificationService::click(guint32 id, const char* action,
                                    const std::string& activationToken) {
  // The token signal is emitted first, so a client that handles signals in order has the token
  // before it sees the click itself.
  if (!activationToken.empty()) {
    g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActivationToken",
                                  g_variant_new("(us)", id, activationToken.c_str()), nullptr);
  }
  g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, action), nullptr);
}

}  // namespace merbit::testing
