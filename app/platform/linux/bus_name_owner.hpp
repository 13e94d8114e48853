#pragma once
// Who owns a well-known name on a bus right now. Any program on the bus can
// send a signal with a service's interface and path; only the owner's unique
// name tells the service's own signals from forged ones.
#include <gio/gio.h>

#include <string>

namespace merbit {

// The unique name that owns the name now; empty when nobody does or the bus
// did not answer.
std::string busNameOwner(GDBusConnection* bus, const char* name);

// Whether a signal's sender is that owner (never while there is none).
inline bool sentByOwner(const std::string& owner, const gchar* sender) {
  return !owner.empty() && sender && owner == sender;
}

}  // namespace merbit
