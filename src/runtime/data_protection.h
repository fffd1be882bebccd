#pragma once
// Per-user data protection built on the credential store: a random 256-bit key kept as one credential
// (made on the first protect), and AES-256-GCM with a random nonce per seal. Whoever can read this
// user's credential store can open what it sealed; nobody else can. Safe from any thread.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/platform.h"

namespace zov::runtime {

class KeyedDataProtection final : public DataProtection {
 public:
  // The key lives in `store` under (service, user), e.g. (app_id + ".protect", "network").
  KeyedDataProtection(std::shared_ptr<CredentialStore> store, std::string service, std::string user);

  // Sealed form: version byte, 12-byte nonce, cipher text, 16-byte tag (raw bytes).
  base::Result<std::string> protect(const std::string& plain) override;
  // Fails for a damaged seal, a seal made with another key, or no key at all.
  base::Result<std::string> unprotect(const std::string& sealed) override;

 private:
  base::Result<std::string> key(bool create);

  std::shared_ptr<CredentialStore> store_;
  std::string service_;
  std::string user_;
  std::mutex mutex_;
  std::optional<std::string> key_;  // raw 32 bytes once read or made
};

}  // namespace zov::runtime
