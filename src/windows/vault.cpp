/*
 * Answers the page's get, put, put-if-absent and delete commands for key records. A command first
 * checks the window, the id and the store's presence, and the two writing commands also check the
 * record. What passes becomes a job in the vault's queue, which a single worker empties in order,
 * holding the store lock during the call and answering through `done`. Records are checked again
 * when read, since the store may hold other text.
 */
#include "windows/vault.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "runtime/async.h"
#include "windows/labels.h"

namespace zov::windows {

namespace {

constexpr std::string_view kKeyIdPrefix = "agent:0x";
constexpr std::string_view kAgentPrefix = "agent:";
// The 8 characters of "agent:0x" and 40 digits.
constexpr std::size_t kKeyIdLength = 48;
constexpr std::size_t kAddressBytes = 42;
constexpr std::string_view kNotKeyWindow = "this window does not keep the key";
constexpr std::string_view kNotKeyRecord = "not a key record";
constexpr std::string_view kStoreOff = "the system's key store is off";
constexpr std::string_view kNotText = "the stored secret is not UTF-8 text";

// Checks the alphabet alone: the text is not decoded, and neither its length nor the place of "="
// is looked at.
bool is_base64_text(const base::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
    if (!ok) return false;
  }
  return true;
}

bool is_non_negative_integer(const base::Json* value) {
  if (!value) return false;
  const std::optional<int> sign = base::integer_sign(*value);
  return sign && *sign >= 0;
}

const base::Json* member(const base::Json& object, const char* name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A code point from 0x10000 up takes a surrogate pair. A text of "a", "€" and one emoji beyond
// that bound is 8 bytes in UTF-8 but 1 + 1 + 2 = 4 units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::DecodedCodePoint cp = base::decode_utf8_at(text, pos);
    units += cp.code_point >= 0x10000 ? 2 : 1;
    pos += cp.length;
  }
  return units;
}

base::Error not_a_key_record() { return base::fail(std::string(kNotKeyRecord)); }

// Both checks every command starts with, in order.
base::Result<std::shared_ptr<KeyStore>> key_checks(const Vault& vault, std::string_view label, std::string_view id) {
  if (auto window = require_key_window(label); !window) return std::move(window).take_error();
  return vault_backend(vault, id);
}

void drain(const std::shared_ptr<Vault>& vault) {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(vault->queue_mutex);
      if (vault->queue.empty()) {
        // The flag is cleared under the same lock that found the queue empty. Were the lock
        // dropped in between, a job pushed then would see `draining` still true, start no worker
        // and be left waiting.
        vault->draining = false;
        return;
      }
      job = std::move(vault->queue.front());
      vault->queue.pop_front();
    }
    // Runs with the queue lock released, so the main thread can add jobs while a slow store call
    // is in progress.
    job();
  }
}

// Runs the store call after every one handed over before it, on a worker of the shared runtime; the
// store lock is held around it. Whatever it throws answers the page as the call's failure.
void in_turn(const std::shared_ptr<Vault>& vault, VaultDone done,
             std::function<base::Result<runtime::Json>(KeyStore&)> call) {
  // The job shares ownership of the vault, which keeps it alive until the job has run. It uses
  // `backend` unchecked, so key_checks must have passed first.
  auto job = [vault, done = std::move(done), call = std::move(call)] {
    base::Result<runtime::Json> result = runtime::Json(nullptr);
    try {
      std::lock_guard store_lock(vault->mutex);
      result = call(*vault->backend);
    } catch (const std::exception& e) {
      result = base::fail(std::string("the system's key store failed: ") + e.what());
    }
    // The store lock ended with the try block, so the answer is given without it.
    done(std::move(result));
  };
  std::lock_guard lock(vault->queue_mutex);
  vault->queue.push_back(std::move(job));
  // A worker already running will reach the new job. Starting a second one could let two calls
  // overtake each other.
  if (vault->draining) return;
  vault->draining = true;
  runtime::spawn([vault] { drain(vault); });
}

}  // namespace

bool is_key_id(std::string_view text) {
  if (text.size() != kKeyIdLength || !text.starts_with(kKeyIdPrefix)) return false;
  for (char c : text.substr(kKeyIdPrefix.size())) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

// The size limit comes first, so an oversized text is not parsed. The owner must equal the key id
// without "agent:", which ties a record to its entry: under "agent:0x12…" it must read "0x12…",
// digit for digit. Members of other names are ignored.
bool check_key_record(std::string_view key_id, std::string_view text) {
  if (text.size() > kKeyRecordMaxBytes) return false;
  if (!is_key_id(key_id)) return false;
  auto parsed = base::parse_json(text);
  if (!parsed || !parsed->is_object()) return false;
  const base::Json& record = *parsed;
  if (!is_non_negative_integer(member(record, "v"))) return false;
  const base::Json* owner = member(record, "owner");
  if (!owner || !owner->is_string() || owner->get_ref<const std::string&>() != key_id.substr(kAgentPrefix.size())) {
    return false;
  }
  const base::Json* address = member(record, "address");
  if (!address || !address->is_string()) return false;
  const auto& address_text = address->get_ref<const std::string&>();
  // The form is 42 bytes starting with "0x"; the address is not compared with the owner.
  if (address_text.size() != kAddressBytes || !address_text.starts_with("0x")) return false;
  if (!is_non_negative_integer(member(record, "validUntil"))) return false;
  const base::Json* iv = member(record, "iv");
  if (!iv || !is_base64_text(*iv)) return false;
  const base::Json* data = member(record, "data");
  return data && is_base64_text(*data);
}

base::Result<void> require_key_window(std::string_view label) {
  auto kind = window_kind_of(label);
  if (!kind || !is_desk_window(*kind)) return base::fail(std::string(kNotKeyWindow));
  return {};
}

// A malformed id is refused before the missing store is noticed, so it gets the same answer
// whether the store is on or off.
base::Result<std::shared_ptr<KeyStore>> vault_backend(const Vault& vault, std::string_view key_id) {
  if (!is_key_id(key_id)) return not_a_key_record();
  if (!vault.backend) return base::fail(std::string(kStoreOff));
  return vault.backend;
}

KeyEntry key_entry(const Vault& vault, std::string_view key_id) { return {vault.service, std::string(key_id)}; }

// An absent entry passes through as an empty optional, which is a success; text that is not UTF-8
// is an error.
base::Result<std::optional<std::string>> store_get_secret(KeyStore& store, const KeyEntry& entry) {
  auto read = store.read(entry.service, entry.user);
  if (read && *read && !base::is_valid_utf8(**read)) return base::fail(std::string(kNotText));
  return read;
}

base::Result<void> store_put_secret(KeyStore& store, const KeyEntry& entry, const std::string& text) {
  // This limit is tighter than the record's for plain ASCII: 1,500 bytes pass the 2,048-byte check
  // but make 1,500 units, over 1,280, so the write is refused here, on the worker.
  if (utf16_units(text) > kSecretMaxUnits) return base::fail(std::string(kSecretTooLong));
  return store.write(entry.service, entry.user, text);
}

base::Result<void> store_delete_secret(KeyStore& store, const KeyEntry& entry) {
  return store.remove(entry.service, entry.user);
}

void zov_vault_get(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id, VaultDone done) {
  if (auto checked = key_checks(*vault, label, id); !checked) return done(std::move(checked).take_error());
  // The entry is built now and captured by value, because `id` is a reference that may not outlive
  // this call.
  in_turn(vault, std::move(done), [entry = key_entry(*vault, id)](KeyStore& store) -> base::Result<runtime::Json> {
    auto read = store_get_secret(store, entry);
    if (!read) return std::move(read).take_error();
    // A stored text that is not a record reads as none; the entry stays as it is.
    if (!*read || !check_key_record(entry.user, **read)) return runtime::Json(nullptr);
    return runtime::Json(std::move(**read));
  });
}

void zov_vault_put(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                   const std::string& value, VaultDone done) {
  if (auto checked = key_checks(*vault, label, id); !checked) return done(std::move(checked).take_error());
  // Checked before queueing, so a bad record is answered at once and leaves the stored one
  // untouched.
  if (!check_key_record(id, value)) return done(not_a_key_record());
  in_turn(vault, std::move(done),
          [entry = key_entry(*vault, id), value](KeyStore& store) -> base::Result<runtime::Json> {
            auto put = store_put_secret(store, entry, value);
            if (!put) return std::move(put).take_error();
            return runtime::Json(nullptr);
          });
}

void zov_vault_put_if_absent(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                             const std::string& value, VaultDone done) {
  if (auto checked = key_checks(*vault, label, id); !checked) return done(std::move(checked).take_error());
  if (!check_key_record(id, value)) return done(not_a_key_record());
  // The read and the write are one step under the store lock.
  in_turn(vault, std::move(done),
          [entry = key_entry(*vault, id), value](KeyStore& store) -> base::Result<runtime::Json> {
            auto read = store_get_secret(store, entry);
            if (!read) return std::move(read).take_error();
            // An existing record wins and is returned in place of the caller's. If two windows
            // offer A and then B for an empty entry, both are answered with A. Stored text that is
            // not a record counts as absent and is overwritten, while a failed read stops before
            // the write.
            if (*read && check_key_record(entry.user, **read)) return runtime::Json(std::move(**read));
            auto put = store_put_secret(store, entry, value);
            if (!put) return std::move(put).take_error();
            return runtime::Json(value);
          });
}

// The stored text is not read first, so an entry that holds no valid record can be removed too.
void zov_vault_delete(const std::shared_ptr<Vault>& vault, std::string_view label, const std::string& id,
                      VaultDone done) {
  if (auto checked = key_checks(*vault, label, id); !checked) return done(std::move(checked).take_error());
  in_turn(vault, std::move(done), [entry = key_entry(*vault, id)](KeyStore& store) -> base::Result<runtime::Json> {
    auto removed = store_delete_secret(store, entry);
    if (!removed) return std::move(removed).take_error();
    return runtime::Json(nullptr);
  });
}

}  // namespace zov::windows
