/*
 * Asks the bus daemon, synchronously with a two-second timeout, which unique name owns a
 * well-known name, and gives an empty string when the call fails.
 */
#include "app/platform/linux/bus_name_owner.hpp"

#include "common/glib_ptr.hpp"

namespace merbit {

std::string busNameOwner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  // The guard frees any error on every return path.
  const GErrorPtr failed(error);
  if (!answer) return {};
  const gchar* owner = nullptr;
  g_variant_get(answer, "(&s)", &owner);
  // The borrowed string is copied here, because the variant is released next.
  std::string unique = owner;
  g_variant_unref(answer);
  return unique;
}

}  // namespace merbit
