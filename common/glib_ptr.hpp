#pragma once
// Owning pointers for GLib objects and memory, so every reference taken is
// dropped exactly once whatever path a function leaves by. Header-only: only
// code that uses GLib anyway includes it.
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

struct GHashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using GHashTablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;

struct GVariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

// A list of object references, as searches that return "transfer full" lists hand it over.
struct GObjectListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using GObjectListPtr = std::unique_ptr<GList, GObjectListFree>;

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
