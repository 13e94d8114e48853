#pragma once

#include <libsecret/secret.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/glib_ptr.hpp"

namespace merbit::key {

// A keyring call failed; `code` is the library's error code (GError code), shown in messages.
struct StoreFailure {
  int code;
};

// One connector's item as found in the keyring, before its secret is read.
struct FoundItem {
  GObjectPtr<SecretItem> item;
  std::string buildId;  // of the merbit-key build that stored it; empty when the item has none
};

// The connector items in the desktop's Secret Service. Every call is bounded in time and can
// never show a prompt; each failure throws StoreFailure.
class KeyStore {
 public:
  // `withSecrets` opens a transfer session as well, needed to write or read secrets.
  explicit KeyStore(bool withSecrets);

  bool has(std::string_view service, std::string_view account);
  // Removes the connector's items that are unlocked (the keyring's own clear call); items in
  // a locked collection stay, unseen.
  void clearUnlocked(std::string_view service, std::string_view account);
  // Removes every item of the connector; none at all is not a failure. An item in a locked
  // collection is refused before anything is removed (unlocking would need a prompt).
  void remove(std::string_view service, std::string_view account);
  // The default collection, refused when it is missing or locked (unlocking would need a prompt).
  GObjectPtr<SecretCollection> openDefaultCollection();
  void add(SecretCollection* collection, std::string_view service, std::string_view account,
           std::string_view buildId, std::string_view bytes);
  std::optional<FoundItem> find(std::string_view service, std::string_view account);
  // The item's secret bytes; a locked item or one without a secret is refused.
  std::string secretOf(SecretItem* item);

 private:
  GObjectPtr<SecretService> service_;
};

// Exposed for tests that plant items the way another build would.
const SecretSchema& connectorSchema();
inline constexpr std::string_view kLabelPrefix = "Merbit connector key: ";

}  // namespace merbit::key
