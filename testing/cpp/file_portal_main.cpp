// The desktop's file chooser portal for the end-to-end tests, where no
// person is there to choose: it owns org.freedesktop.portal.Desktop on the
// session bus and answers FileChooser's OpenFile and SaveFile (interface
// version 3, so folder picks come here too) with the answers the test wrote.
// GTK's native file panels use it when the app runs with GTK_USE_PORTAL=1;
// so does GIO for proxies and the network state, which it answers as a
// machine with a direct, full connection.
//   file_portal <calls file> <answers file>
// Each call is appended to the calls file as a JSON line. The answers file
// is a JSON array read at each call; call number N (from 0) gets entry N: a
// list of file URIs to choose, or anything else to cancel. Prints "ready"
// once the name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SaveFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ProxyResolver">
    <method name="Lookup">
      <arg type="s" name="uri" direction="in"/>
      <arg type="as" name="proxies" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.NetworkMonitor">
    <method name="GetStatus">
      <arg type="a{sv}" name="status" direction="out"/>
    </method>
    <method name="GetAvailable"><arg type="b" name="available" direction="out"/></method>
    <method name="GetMetered"><arg type="b" name="metered" direction="out"/></method>
    <method name="GetConnectivity"><arg type="u" name="connectivity" direction="out"/></method>
    <method name="CanReach">
      <arg type="s" name="hostname" direction="in"/>
      <arg type="u" name="port" direction="in"/>
      <arg type="b" name="reachable" direction="out"/>
    </method>
    <signal name="changed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

struct Portal {
  std::string callsFile;
  std::string answersFile;
  size_t calls = 0;
  GDBusConnection* bus = nullptr;
};

struct Pending {
  GDBusConnection* bus;
  std::string caller;
  std::string handle;
  std::vector<std::string> uris;
  bool cancelled;
};

std::string text(GVariant* options, const char* key) {
  const char* value = nullptr;
  if (g_variant_lookup(options, key, "&s", &value) && value) return value;
  if (g_variant_lookup(options, key, "^&ay", &value) && value) return value;
  return {};
}

bool flag(GVariant* options, const char* key) {
  gboolean value = FALSE;
  return g_variant_lookup(options, key, "b", &value) && value;
}

nlohmann::json answerFor(const Portal& portal, size_t index) {
  std::ifstream in(portal.answersFile);
  std::stringstream content;
  content << in.rdbuf();
  const auto answers = nlohmann::json::parse(content.str(), nullptr, false);
  if (!answers.is_array() || index >= answers.size()) return nullptr;
  return answers[index];
}

// The answer comes as the request's Response signal, after the call's reply,
// sent to the caller alone (GTK listens for it without a match rule).
gboolean respond(gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (!pending->cancelled) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE_STRING_ARRAY);
    for (const auto& uri : pending->uris) g_variant_builder_add(&uris, "s", uri.c_str());
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
  }
  g_dbus_connection_emit_signal(pending->bus, pending->caller.c_str(), pending->handle.c_str(),
                                "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(ua{sv})", pending->cancelled ? 1u : 0u, &results),
                                nullptr);
  return G_SOURCE_REMOVE;
}

// GIO's network state: available, not metered, full connectivity (4).
bool networkCall(const char* method, GDBusMethodInvocation* invocation) {
  if (g_strcmp0(method, "Lookup") == 0) {
    const char* direct[] = {"direct://", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", direct));
  } else if (g_strcmp0(method, "GetStatus") == 0) {
    GVariantBuilder status;
    g_variant_builder_init(&status, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&status, "{sv}", "available", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&status, "{sv}", "metered", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&status, "{sv}", "connectivity", g_variant_new_uint32(4));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &status));
  } else if (g_strcmp0(method, "GetAvailable") == 0 || g_strcmp0(method, "CanReach") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (g_strcmp0(method, "GetMetered") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (g_strcmp0(method, "GetConnectivity") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 4u));
  } else {
    return false;
  }
  return true;
}

void methodCall(GDBusConnection* bus, const char* sender, const char*, const char*,
                const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                gpointer data) {
  auto& portal = *static_cast<Portal*>(data);
  if (networkCall(method, invocation)) return;
  const char* parent = nullptr;
  const char* title = nullptr;
  GVariant* options = nullptr;
  g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
  // The request's path, as the caller computed it from its own name.
  std::string caller = sender + 1;
  for (char& c : caller) c = c == '.' ? '_' : c;
  const std::string token = text(options, "handle_token");
  const std::string handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" +
                             (token.empty() ? "t" + std::to_string(portal.calls) : token);
  std::ofstream(portal.callsFile, std::ios::app)
      << nlohmann::json{{"method", method},
                        {"title", title},
                        {"currentName", text(options, "current_name")},
                        {"currentFolder", text(options, "current_folder")},
                        {"directory", flag(options, "directory")},
                        {"multiple", flag(options, "multiple")}}
             .dump()
      << "\n";
  g_variant_unref(options);
  const auto answer = answerFor(portal, portal.calls++);
  auto pending = std::make_unique<Pending>(Pending{bus, sender, handle, {}, !answer.is_array()});
  if (answer.is_array()) {
    for (const auto& uri : answer) {
      if (uri.is_string()) pending->uris.push_back(uri.get<std::string>());
    }
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", pending->handle.c_str()));
  g_idle_add(respond, pending.release());
}

GVariant* getProperty(GDBusConnection*, const char*, const char*, const char*, const char* property,
                      GError** error, gpointer) {
  if (g_strcmp0(property, "version") == 0) return g_variant_new_uint32(3);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: file_portal <calls file> <answers file>\n");
    return 2;
  }
  Portal portal{argv[1], argv[2]};
  GError* error = nullptr;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!portal.bus) {
    std::fprintf(stderr, "file_portal: no session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable{methodCall, getProperty, nullptr, {}};
  for (GDBusInterfaceInfo** interface = node->interfaces; *interface; ++interface) {
    g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop", *interface,
                                      &vtable, &portal, nullptr, nullptr);
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(portal.bus);
  return 0;
}
