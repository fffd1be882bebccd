// The data-protection key on a real Secret Service whose keyring gets locked (run in scripts/e2e-env.sh,
// which gives the run a keyring of its own).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>

#include "runtime/data_protection.h"
#include "runtime/gtk/secret_store.h"

namespace zov::runtime::gtk {
namespace {

constexpr const char* kApp = "invalid.example.zov.keyring";
constexpr const char* kService = "invalid.example.zov.keyring.protect";

// The (service, user) items of the key, locked or not, and when each last changed.
std::vector<guint64> key_items(SecretService* secrets) {
  SecretSchema* schema =
      secret_schema_new((std::string(kApp) + ".Credential").c_str(), SECRET_SCHEMA_NONE, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  GHashTable* attributes = secret_attributes_build(schema, "service", kService, "user", "network", nullptr);
  GList* items = secret_service_search_sync(secrets, schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  std::vector<guint64> out;
  for (GList* at = items; at; at = at->next) out.push_back(secret_item_get_modified(SECRET_ITEM(at->data)));
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  secret_schema_unref(schema);
  return out;
}

TEST(LockedKeyring, NoNewKeyIsMadeOverALockedOneAndNothingWaitsForAPrompt) {
  auto store = SecretCredentialStore::open(kApp);
  ASSERT_TRUE(store.ok()) << store.error();
  KeyedDataProtection first(std::make_shared<SecretKeyStore>(*store), kService, "network");
  auto sealed = first.protect("proxy password");
  ASSERT_TRUE(sealed.ok()) << sealed.error();

  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(secrets, nullptr) << (error ? error->message : "");
  const auto before = key_items(secrets);
  ASSERT_EQ(before.size(), 1u);
  SecretCollection* collection =
      secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GT(secret_service_lock_sync(secrets, objects, nullptr, nullptr, &error), 0) << (error ? error->message : "");
  g_list_free(objects);

  // A later start: the key is there but locked away. It is neither "absent" nor replaced.
  KeyedDataProtection later(std::make_shared<SecretKeyStore>(*store), kService, "network");
  auto opened = later.unprotect(*sealed);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "the keyring is locked");
  auto resealed = later.protect("another password");
  ASSERT_FALSE(resealed.ok());
  EXPECT_EQ(resealed.error(), "the keyring is locked");
  EXPECT_EQ(key_items(secrets), before);
  g_object_unref(collection);
  g_object_unref(secrets);
}

}  // namespace
}  // namespace zov::runtime::gtk
