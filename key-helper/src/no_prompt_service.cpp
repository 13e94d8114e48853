/*
 * Registers a SecretService subclass whose prompt methods, sync and async, all fail with a
 * permission-denied I/O error. Any libsecret call that would need a prompt therefore fails instead
 * of showing one. KeyStore opens its service with this type.
 */
#include "no_prompt_service.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

namespace {

struct NoPromptService {
  // The parent struct comes first, as GObject subclassing requires; no field is added.
  SecretService parent;
};
struct NoPromptServiceClass {
  SecretServiceClass parent_class;
};

constexpr const char* kRefusal = "merbit-key never shows a keyring prompt";

GVariant* refusePromptSync(SecretService* /*self*/, SecretPrompt* /*prompt*/,
                           GCancellable* /*cancellable*/, const GVariantType* /*return_type*/,
                           GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, kRefusal);
  return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* /*prompt*/,
                       const GVariantType* /*return_type*/, GCancellable* /*cancellable*/,
                       GAsyncReadyCallback callback, gpointer user_data) {
  // The error is reported through a GTask tagged with this function's address; refusePromptFinish
  // hands it back with a null result.
  g_task_report_new_error(self, callback, user_data, reinterpret_cast<gpointer>(refusePromptAsync),
                          G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kRefusal);
}

GVariant* refusePromptFinish(SecretService* /*self*/, GAsyncResult* result, GError** error) {
  return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void classInit(gpointer klass, gpointer /*data*/) {
  auto* service = static_cast<SecretServiceClass*>(klass);
  service->prompt_sync = refusePromptSync;
  service->prompt_async = refusePromptAsync;
  service->prompt_finish = refusePromptFinish;
}

}  // namespace

namespace merbit::key {

GType noPromptServiceType() {
  // The function-local static registers the type on the first call only; later calls reuse the
  // same GType.
  static const GType type = g_type_register_static_simple(
      SECRET_TYPE_SERVICE, "MerbitKeyNoPromptService", sizeof(NoPromptServiceClass), classInit,
      sizeof(NoPromptService), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

}  // namespace merbit::key
