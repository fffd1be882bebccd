/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each addressed by a service and
 * user pair. One store goes through the simple password calls; the other searches for the items
 * itself when reading, so that a locked item can be told from a missing one, and forwards writes
 * and deletions to the store it holds. Reads have three outcomes: a value, an empty optional when
 * nothing matches, or an error. The calls are synchronous, so the calling thread waits for the
 * service.
 */
#include "runtime/gtk/secret_store.h"

namespace zov::runtime::gtk {

namespace {

// Consumes the error: the text is copied first, then the GError is freed. The caller's own pointer
// is left dangling, so callers return at once. A null error is accepted and yields the fallback
// text.
base::Error take(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  g_clear_error(&error);
  return base::fail(text);
}

}  // namespace

base::Result<std::shared_ptr<SecretCredentialStore>> SecretCredentialStore::open(const std::string& app_id) {
  SecretSchema* schema =
      secret_schema_new((app_id + ".Credential").c_str(), SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
                        "user", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  // From here the store owns the schema reference and its destructor releases it, so the failing
  // return below needs no cleanup of its own.
  auto store = std::make_shared<SecretCredentialStore>(schema);
  // A lookup that finds nothing still has to reach the service: that is how its absence shows.
  GError* error = nullptr;
  SecretValue* probe = secret_password_lookup_binary_sync(schema, nullptr, &error, "service", "", "user", "", nullptr);
  if (probe) secret_value_unref(probe);
  if (error) return take(error, "the Secret Service did not answer");
  return store;
}

SecretCredentialStore::~SecretCredentialStore() { secret_schema_unref(schema_); }

base::Result<std::optional<std::string>> SecretCredentialStore::read(const std::string& service,
                                                                     const std::string& user) {
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(schema_, nullptr, &error, "service", service.c_str(), "user",
                                                          user.c_str(), nullptr);
  if (error) {
    if (value) secret_value_unref(value);
    return take(error, "the secret could not be read");
  }
  // Null without an error means no match, which is reported as an empty optional and not as a
  // failure.
  if (!value) return std::optional<std::string>();
  gsize n = 0;
  const gchar* bytes = secret_value_get(value, &n);
  // Copied with its explicit length, so zero bytes inside the secret survive, and before the unref
  // that may free the buffer.
  std::string out(bytes, n);
  secret_value_unref(value);
  return std::optional<std::string>(std::move(out));
}

base::Result<void> SecretCredentialStore::write(const std::string& service, const std::string& user,
                                                const std::string& secret) {
  SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "application/octet-stream");
  // The label is what keyring tools show: service "mail" and user "ann" give "ZOV: mail (ann)".
  // Lookups go by the attributes, not by this text.
  std::string label = "ZOV: " + service + " (" + user + ")";
  GError* error = nullptr;
  gboolean stored =
      secret_password_store_binary_sync(schema_, SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                        "service", service.c_str(), "user", user.c_str(), nullptr);
  secret_value_unref(value);
  // A store that fails without setting an error still counts as a failure, with the fallback text.
  if (!stored || error) return take(error, "the secret was not stored");
  return {};
}

base::Result<void> SecretCredentialStore::remove(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete, which is success.
  secret_password_clear_sync(schema_, nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error) return take(error, "the secret was not deleted");
  return {};
}

// ---- the data-protection key ----

base::Result<std::optional<std::string>> SecretKeyStore::read(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!secrets) return take(error, "the Secret Service did not answer");
  GHashTable* attributes = secret_attributes_build(schema_, "service", service.c_str(), "user", user.c_str(), nullptr);
  // Locked items are listed too, and nothing is unlocked: a locked keyring never prompts here (so it
  // never holds the start-up) and never reads as "no key".
  GList* items = secret_service_search_sync(
      secrets, schema_, attributes, SecretSearchFlags(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
  g_hash_table_unref(attributes);
  g_object_unref(secrets);
  if (error) {
    g_list_free_full(items, g_object_unref);
    return take(error, "the key could not be looked up");
  }
  std::optional<std::string> found;
  // Set for an item whose secret is unavailable, whether locked or simply not loaded. It matters
  // only if no other item could be read.
  bool locked = false;
  for (GList* at = items; at; at = at->next) {
    auto* item = static_cast<SecretItem*>(at->data);
    SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (!value) {
      locked = true;
      continue;
    }
    gsize n = 0;
    const gchar* bytes = secret_value_get(value, &n);
    // Later matches overwrite earlier ones, so the last readable item wins.
    found = std::string(bytes, n);
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  // A readable item outweighs locked ones: one locked and one readable give the value, one locked
  // alone gives the error, and no items give an empty optional. A caller can thus take empty to
  // mean that no key exists.
  if (found) return found;
  if (locked) return base::fail("the keyring is locked");
  return std::optional<std::string>();
}

base::Result<void> SecretKeyStore::write(const std::string& service, const std::string& user,
                                         const std::string& secret) {
  return store_->write(service, user, secret);
}

base::Result<void> SecretKeyStore::remove(const std::string& service, const std::string& user) {
  return store_->remove(service, user);
}

}  // namespace zov::runtime::gtk
