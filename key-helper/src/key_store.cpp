/*
 * Wraps the desktop Secret Service through libsecret. The service is opened with the
 * prompt-refusing type, each blocking call runs under its own CallBound, and every error becomes a
 * StoreFailure through fail. Items are matched by their service and account attributes under
 * connectorSchema. add also records the storing build's id, find reads that id back without
 * touching secrets, and secretOf loads the bytes of an item that find returned.
 */
#include "key_store.hpp"

#include <memory>
#include <string>

#include "call_bound.hpp"
#include "no_prompt_service.hpp"

namespace merbit::key {
namespace {

constexpr const char* kServiceAttr = "service";
constexpr const char* kAccountAttr = "account";
constexpr const char* kBuildIdAttr = "build-id";

struct SecretValueUnref {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Takes ownership of the error so it is freed as the exception leaves; a null error gives code 0.
[[noreturn]] void fail(GError* raw) {
  const GErrorPtr error(raw);
  throw StoreFailure{error ? error->code : 0};
}

// Attribute tables borrow their texts from the caller's strings, which outlive every call.
GHashTablePtr attributes(const std::string& service, const std::string& account,
                         const std::string* buildId = nullptr) {
  GHashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
  g_hash_table_insert(table.get(), const_cast<char*>(kServiceAttr),
                      const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>(kAccountAttr),
                      const_cast<char*>(account.c_str()));
  // Searches leave the build id out, so items stored by any build match; only add writes it.
  if (buildId != nullptr) {
    g_hash_table_insert(table.get(), const_cast<char*>(kBuildIdAttr),
                        const_cast<char*>(buildId->c_str()));
  }
  return table;
}

}  // namespace

const SecretSchema& connectorSchema() {
  // Items are matched by their attributes alone, so an item with the same service and account
  // written under any other schema still counts as the connector's item.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.merbit.ConnectorKey";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {kServiceAttr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {kAccountAttr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {kBuildIdAttr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

KeyStore::KeyStore(bool withSecrets) {
  const CallBound bound(kCallLimit);
  GError* error = nullptr;
  const auto flags = withSecrets ? SECRET_SERVICE_OPEN_SESSION : SECRET_SERVICE_NONE;
  service_.reset(
      secret_service_open_sync(noPromptServiceType(), nullptr, flags, bound.cancellable(), &error));
  // A null service with no error set gives StoreFailure code 0.
  if (!service_) fail(error);
}

bool KeyStore::has(std::string_view service, std::string_view account) {
  return find(service, account).has_value();
}

void KeyStore::remove(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  const auto attrs = attributes(s, a);
  GObjectListPtr items;
  {
    const CallBound bound(kCallLimit);
    GError* error = nullptr;
    // Locked items are found too: their attributes stay readable while their secrets do not.
    items.reset(secret_service_search_sync(service_.get(), &connectorSchema(), attrs.get(),
                                           SECRET_SEARCH_ALL, bound.cancellable(), &error));
    if (error != nullptr) fail(error);
  }
  // Every found item is checked before the first delete, so one locked item leaves all of them in
  // place.
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(at->data))) {
      throw StoreFailure{SECRET_ERROR_IS_LOCKED};
    }
  }
  for (GList* at = items.get(); at != nullptr; at = at->next) {
    const CallBound bound(kCallLimit);
    GError* error = nullptr;
    if (!secret_item_delete_sync(static_cast<SecretItem*>(at->data), bound.cancellable(), &error)) {
      // Gone meanwhile is what was asked for.
      if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        // The not-found error is freed here, and the loop moves on to the next item.
        const GErrorPtr gone(error);
        continue;
      }
      // Any other error stops the loop; items deleted before it stay deleted.
      fail(error);
    }
  }
}

void KeyStore::clearUnlocked(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  const auto attrs = attributes(s, a);
  const CallBound bound(kCallLimit);
  GError* error = nullptr;
  secret_service_clear_sync(service_.get(), &connectorSchema(), attrs.get(), bound.cancellable(),
                            &error);
  // Failure is judged by whether error was set, not by the call's return value.
  if (error != nullptr) fail(error);
}

GObjectPtr<SecretCollection> KeyStore::openDefaultCollection() {
  const CallBound bound(kCallLimit);
  GError* error = nullptr;
  GObjectPtr<SecretCollection> collection(
      secret_collection_for_alias_sync(service_.get(), SECRET_COLLECTION_DEFAULT,
                                       SECRET_COLLECTION_NONE, bound.cancellable(), &error));
  if (error != nullptr) fail(error);
  // A missing default alias can come back as null with no error set; it is reported with the
  // library's no-such-object code.
  if (!collection) throw StoreFailure{SECRET_ERROR_NO_SUCH_OBJECT};
  if (secret_collection_get_locked(collection.get())) throw StoreFailure{SECRET_ERROR_IS_LOCKED};
  return collection;
}

void KeyStore::add(SecretCollection* collection, std::string_view service, std::string_view account,
                   std::string_view buildId, std::string_view bytes) {
  const std::string s(service), a(account), b(buildId);
  const auto attrs = attributes(s, a, &b);
  // For account "gh" the label is "Merbit connector key: gh".
  const std::string label = std::string(kLabelPrefix) + a;
  const SecretValuePtr value(
      secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/json"));
  const CallBound bound(kCallLimit);
  GError* error = nullptr;
  const GObjectPtr<SecretItem> item(
      secret_item_create_sync(collection, &connectorSchema(), attrs.get(), label.c_str(),
                              value.get(), SECRET_ITEM_CREATE_NONE, bound.cancellable(), &error));
  if (!item) fail(error);
}

std::optional<FoundItem> KeyStore::find(std::string_view service, std::string_view account) {
  const std::string s(service), a(account);
  const auto attrs = attributes(s, a);
  const CallBound bound(kCallLimit);
  GError* error = nullptr;
  // Attributes only: nothing is unlocked and no secret is read.
  const GObjectListPtr items(secret_service_search_sync(service_.get(), &connectorSchema(),
                                                        attrs.get(), SECRET_SEARCH_NONE,
                                                        bound.cancellable(), &error));
  if (error != nullptr) fail(error);
  // No match gives an empty list, which is a null GList.
  if (!items) return std::nullopt;

  // Without SECRET_SEARCH_ALL the search returns at most one item, so the first item is the only
  // one.
  auto* first = static_cast<SecretItem*>(items.get()->data);
  // The list drops its references when it is freed on return, so FoundItem takes its own reference
  // to keep the item valid.
  FoundItem found{GObjectPtr<SecretItem>(static_cast<SecretItem*>(g_object_ref(first))), {}};
  // The attribute table is owned here and released on return; the build id is copied into found
  // before that happens.
  const GHashTablePtr itemAttrs(secret_item_get_attributes(first));
  if (itemAttrs) {
    if (const auto* id =
            static_cast<const char*>(g_hash_table_lookup(itemAttrs.get(), kBuildIdAttr));
        id != nullptr) {
      found.buildId = id;
    }
  }
  return found;
}

std::string KeyStore::secretOf(SecretItem* item) {
  // A locked item is refused before any load, because loading it would need an unlock.
  if (secret_item_get_locked(item)) throw StoreFailure{SECRET_ERROR_IS_LOCKED};
  {
    const CallBound bound(kCallLimit);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, bound.cancellable(), &error)) fail(error);
  }
  // The value read after loading is owned here; the copy uses its length, so NUL bytes in the
  // secret are kept.
  const SecretValuePtr value(secret_item_get_secret(item));
  // A loaded item that still has no value is refused with code 0.
  if (!value) throw StoreFailure{0};
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

}  // namespace merbit::key
