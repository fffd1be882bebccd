#pragma once
// The vault: the desk's sealed key record kept in the system's credential store, one entry per key id.
// The shell checks the record's outer form only; it never opens it.
//
// The commands check the caller, the id and the record on the main thread, then hand the store call to
// a queue that runs one call at a time, in the order the calls came, off the main thread: a keyring
// that has to ask the person to unlock it must not hold the windows while it asks.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "runtime/call.h"
#include "runtime/platform.h"

namespace zov::windows {

using KeyStore = runtime::CredentialStore;
// The sealed record as the page hands it over.
using KeyRecord = std::string;

inline constexpr std::size_t kKeyRecordMaxBytes = 2048;
// A Windows credential blob holds 2,560 bytes of UTF-16; the same limit holds on every platform, so a
// record kept on one would fit on the other.
inline constexpr std::size_t kSecretMaxUnits = 1280;
inline constexpr std::string_view kSecretTooLong = "the secret is too long for the system's key store";
inline constexpr std::string_view kKeyServiceSuffix = ".key";

struct Vault {
  std::mutex mutex;                   // the store lock
  std::shared_ptr<KeyStore> backend;  // null when no credential store could be made at start-up
  std::string service;                // the application identifier and ".key"

  // The store calls waiting for their turn; `draining` while a worker runs them.
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  bool draining = false;
};

// "agent:0x" and 40 lower-case hexadecimal digits.
bool is_key_id(std::string_view text);
// The outer form of a sealed record under its key id.
bool check_key_record(std::string_view key_id, std::string_view text);
// Main and secondary desk windows keep the key; no other window does.
base::Result<void> require_key_window(std::string_view label);
base::Result<std::shared_ptr<KeyStore>> vault_backend(const Vault& vault, std::string_view key_id);

struct KeyEntry {
  std::string service;
  std::string user;  // the key id
};
KeyEntry key_entry(const Vault& vault, std::string_view key_id);

// The backend's three operations on one entry. Callers hold the store lock.
base::Result<std::optional<std::string>> store_get_secret(KeyStore& store, const KeyEntry& entry);
// A text of more than kSecretMaxUnits UTF-16 code units is refused before the store is asked.
base::Result<void> store_put_secret(KeyStore& store, const KeyEntry& entry, const std::string& text);
base::Result<void> store_delete_secret(KeyStore& store, const KeyEntry& entry);

// The page's answer: called once, on the main thread when a check fails, else on the store's worker.
using VaultDone = std::function<void(base::Result<runtime::Json>)>;

void zov_vault_get(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id, VaultDone done);
void zov_vault_put(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                   const std::string& value, VaultDone done);
void zov_vault_put_if_absent(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                             const std::string& value, VaultDone done);
void zov_vault_delete(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                      VaultDone done);

}  // namespace zov::windows
