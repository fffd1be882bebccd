#pragma once
// Platform services the shell uses beyond windows: the credential store and per-user data protection.
#include <optional>
#include <string>

#include "base/result.h"

namespace zov::runtime {

// Generic credentials, one secret per (service, user). Safe from any thread.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, or no value when there is no such credential.
  virtual base::Result<std::optional<std::string>> read(const std::string& service, const std::string& user) = 0;
  virtual base::Result<void> write(const std::string& service, const std::string& user, const std::string& secret) = 0;
  // Deleting a credential that does not exist succeeds.
  virtual base::Result<void> remove(const std::string& service, const std::string& user) = 0;
};

// Seals bytes so that only this user (on this machine) can open them again. Safe from any thread.
class DataProtection {
 public:
  virtual ~DataProtection() = default;
  virtual base::Result<std::string> protect(const std::string& plain) = 0;
  virtual base::Result<std::string> unprotect(const std::string& sealed) = 0;
};

}  // namespace zov::runtime
