// Runs against the private keyring of testing/with-keyring.sh.
#include "no_prompt_service.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <chrono>

#include "common/glib_ptr.hpp"

namespace merbit::key {
namespace {

TEST(NoPromptService, UnlockingALockedKeyringFailsAtOnceInsteadOfPrompting) {
  GError* error = nullptr;
  const GObjectPtr<SecretService> service(secret_service_open_sync(
      noPromptServiceType(), nullptr, SECRET_SERVICE_NONE, nullptr, &error));
  ASSERT_TRUE(service) << (error ? error->message : "");
  const GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  ASSERT_TRUE(collection) << (error ? error->message : "");

  GList objects{collection.get(), nullptr, nullptr};
  ASSERT_EQ(secret_service_lock_sync(service.get(), &objects, nullptr, nullptr, &error), 1);
  ASSERT_TRUE(secret_collection_get_locked(collection.get()));

  // gnome-keyring answers Unlock with a prompt; the service must refuse it itself.
  const auto started = std::chrono::steady_clock::now();
  const gint unlocked =
      secret_service_unlock_sync(service.get(), &objects, nullptr, nullptr, &error);
  const GErrorPtr failure(error);
  EXPECT_EQ(unlocked, -1);  // the call failed
  ASSERT_TRUE(failure);
  EXPECT_TRUE(g_error_matches(failure.get(), G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED))
      << failure->message;
  // At once, not after a prompt or the bus's 25 s default; the rest of the gap
  // is room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
}  // namespace merbit::key
