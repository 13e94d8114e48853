#pragma once
// Owning pointers for GLib objects and memory, so every reference taken is
// dropped exactly once whatever path a function leaves by.
#include <glib-object.h>

#include <memory>

namespace merbit {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// Takes a new reference of an object owned elsewhere.
template <typename T>
GObjectPtr<T> retain(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Hands a heap object to a C callback as user data and back: the callback
// side takes ownership again with `reclaim`.
template <typename T>
gpointer release(std::unique_ptr<T> owned) {
  return owned.release();
}
template <typename T>
std::unique_ptr<T> reclaim(gpointer data) {
  return std::unique_ptr<T>(static_cast<T*>(data));
}

}  // namespace merbit
